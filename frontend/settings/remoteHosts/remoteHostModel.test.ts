import { describe, expect, it } from 'vitest';
import type { RemoteHost } from '../../shell/records/serverRecords';
import { theme } from '../../shell/theme';
import {
  emptyHostForm,
  hostAdapters,
  hostBodyFromForm,
  hostStatusColor,
  hostStatusLabel,
  portFromText,
  repoNameFromPath,
  shortenRemoteUrl,
  sshEntryLine,
} from './remoteHostModel';

const host = (change: Partial<RemoteHost>): RemoteHost => ({
  id: 'host-1',
  label: 'Box',
  host: 'box.lan',
  port: 22,
  user: 'ci',
  identity_file: null,
  status: 'offline',
  host_key_verified: true,
  os_info: null,
  last_probed_at: null,
  available_adapters_json: null,
  last_error: null,
  ...change,
});

describe('the add-host form', () => {
  it.each([
    ['', 22],
    ['0', 22],
    ['abc', 22],
    ['2222', 2222],
  ])('sends the port text %j as %i', (text, port) => {
    expect(portFromText(text)).toBe(port);
  });

  it('trims the texts and leaves a blank identity file out of the body', () => {
    const form = { ...emptyHostForm, label: ' Box ', host: ' box.lan ', user: ' ci ', port: '2200' };
    expect(hostBodyFromForm({ ...form, identityFile: '   ' })).toEqual({ label: 'Box', host: 'box.lan', port: 2200, user: 'ci' });
    expect(hostBodyFromForm({ ...form, identityFile: ' ~/.ssh/id ' }).identityFile).toBe('~/.ssh/id');
  });
});

describe('a host row', () => {
  it.each([
    [{ status: 'online' }, 'online', theme.success],
    [{ status: 'offline' }, 'offline', theme.error],
    [{ status: 'error' }, 'error', theme.error],
    [{ status: 'probing' }, 'unknown', theme.warn],
    [{ status: 'offline', host_key_verified: false }, 'unverified', theme.error],
  ])('%j reads %s in its colour', (change, label, color) => {
    const row = host(change);
    expect(hostStatusLabel(row)).toBe(label);
    expect(hostStatusColor(row.status)).toBe(color);
  });

  it.each([
    ['["claude","codex"]', ['claude', 'codex']],
    ['', []],
    [null, []],
    ['{not json', []],
    ['{"claude":true}', []],
  ])('reads the adapters of %j', (json, adapters) => {
    expect(hostAdapters(host({ available_adapters_json: json }))).toEqual(adapters);
  });
});

describe('texts of the SSH entries and repositories', () => {
  it('shows an entry with a user, a port other than 22, and neither', () => {
    expect(sshEntryLine({ alias: 'a', hostName: 'a.lan', port: 2200, user: 'ci' })).toBe('ci@a.lan:2200');
    expect(sshEntryLine({ alias: 'a', hostName: 'a.lan', port: 22 })).toBe('a.lan');
  });

  it('names a repository by its last segment, one trailing slash ignored', () => {
    expect(repoNameFromPath('/home/ci/shop/')).toBe('shop');
    expect(repoNameFromPath('/home/ci/shop')).toBe('shop');
  });

  it('shows a URL of 52 characters whole and cuts one of 53 to 24, "...", 24', () => {
    const whole = 'x'.repeat(52);
    expect(shortenRemoteUrl(whole)).toBe(whole);
    const long = `${'a'.repeat(24)}MIDDLE${'b'.repeat(23)}`;
    expect(long).toHaveLength(53);
    expect(shortenRemoteUrl(long)).toBe(`${'a'.repeat(24)}...E${'b'.repeat(23)}`);
  });
});
