import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../shell/apiFetch';
import { bridgeGlobal } from '../../shell/hostContract';
import { testSidecar } from '../../settings/testSidecar';
import { lastPathPart, openFolderAsProject, parentPath, pickFolderNative } from './folderProjects';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

const picked = (folder: string | null) => ({ pickDirectory: async () => folder });

describe('lastPathPart', () => {
  it.each([
    ['/home/me/proj', 'proj'],
    ['C:\\Users\\me\\proj\\', 'proj'],
    ['proj', 'proj'],
    ['/', ''],
    ['C:\\', 'C:'],
    ['', ''],
  ])('%s gives "%s"', (path, name) => expect(lastPathPart(path)).toBe(name));
});

describe('one level up', () => {
  it.each([
    ['/home/me', '/home'],
    ['/home', '/'],
    ['/', '/'],
    ['C:\\Users\\me', '/'],
    ['/home/me/', '/home'],
  ])('%s goes up to %s', (path, parent) => expect(parentPath(path)).toBe(parent));
});

describe('openFolderAsProject', () => {
  let sidecar: ReturnType<typeof testSidecar>;
  beforeEach(() => {
    sidecar = testSidecar(apiFetch);
  });

  it('sends the folder exactly as picked, named by its last part, and gives the project', async () => {
    sidecar.answer('POST /api/projects', { status: 201, body: { id: 'p1', name: 'proj', directory: '/home/me/proj/' } });
    const result = await openFolderAsProject(picked('/home/me/proj/'));
    expect(sidecar.requests[0]?.body).toEqual({ name: 'proj', directory: '/home/me/proj/' });
    expect(result).toMatchObject({ ok: true, project: { id: 'p1' } });
  });

  it.each([null, '/'])('sends nothing for %s', async (folder) => {
    expect(await openFolderAsProject(picked(folder))).toBeNull();
    expect(sidecar.requests).toEqual([]);
  });

  it.each([
    [{ status: 400, body: { error: 'directory /x is not a folder on this machine.' } }, 'directory /x is not a folder on this machine.'],
    [{ status: 502, raw: '<html>bad gateway</html>' }, 'HTTP 502'],
    [{ status: 500, body: { code: 'X' } }, 'HTTP 500'],
  ])('a refusal gives its error text', async (reply, error) => {
    sidecar.answer('POST /api/projects', reply);
    expect(await openFolderAsProject(picked('/srv/app'))).toEqual({ ok: false, error });
  });
});

describe('pickFolderNative', () => {
  afterEach(() => {
    delete (window as unknown as Record<string, unknown>)[bridgeGlobal];
  });
  const withBridge = (invoke: (command: string, args: unknown) => Promise<unknown>) => {
    const spy = vi.fn(invoke);
    (window as unknown as Record<string, unknown>)[bridgeGlobal] = { invoke: spy };
    return spy;
  };

  it('asks the window shell for one folder and gives its path', async () => {
    const invoke = withBridge(async () => '/home/me/proj');
    expect(await pickFolderNative()).toEqual({ kind: 'chosen', path: '/home/me/proj' });
    expect(invoke).toHaveBeenCalledWith('dialog:open', { title: 'Open folder', multiple: false, directory: true });
  });

  it.each([
    ['a cancel', async () => null, 'cancelled'],
    ['an empty text', async () => '', 'cancelled'],
    ['a list', async () => ['/a'], 'cancelled'],
    ['a refused call (no dialog in this shell)', async () => Promise.reject('this window shell has no file dialogs'), 'unavailable'],
  ])('%s is %s', async (_, answer, kind) => {
    withBridge(answer);
    expect(await pickFolderNative()).toEqual({ kind });
  });

  it('is unavailable without the host', async () => {
    expect(await pickFolderNative()).toEqual({ kind: 'unavailable' });
  });
});
