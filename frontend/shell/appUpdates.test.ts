import { afterEach, describe, expect, it } from 'vitest';
import { appUpdates } from './appUpdates';
import { installBridge, removeBridge } from './testBridge';

afterEach(removeBridge);

describe('appUpdates', () => {
  it('without the host bridge finds no update and installs nothing', async () => {
    await expect(appUpdates.checkForUpdate('preview')).resolves.toBeNull();
    await expect(appUpdates.installUpdate()).resolves.toBeUndefined();
  });

  it.each([
    { name: 'an update', answer: { version: '0.2.0', body: '- one' }, found: { version: '0.2.0', body: '- one' } },
    { name: 'an update without notes', answer: { version: '0.2.0' }, found: { version: '0.2.0', body: null } },
    { name: 'no update', answer: null, found: null },
    { name: 'an answer without a version', answer: { body: 'x' }, found: null },
  ])('check_for_update answering $name gives $found', async ({ answer, found }) => {
    const invoke = installBridge(async () => answer);
    await expect(appUpdates.checkForUpdate()).resolves.toEqual(found);
    expect(invoke).toHaveBeenCalledWith('check_for_update', { channel: 'stable' });
  });

  it('a failed check counts as no update; a failed install rejects with the host’s text', async () => {
    const invoke = installBridge(async () => {
      throw 'feed unreachable';
    });
    await expect(appUpdates.checkForUpdate('preview')).resolves.toBeNull();
    await expect(appUpdates.installUpdate('preview')).rejects.toBe('feed unreachable');
    expect(invoke.mock.calls).toEqual([
      ['check_for_update', { channel: 'preview' }],
      ['install_update', { channel: 'preview' }],
    ]);
  });
});
