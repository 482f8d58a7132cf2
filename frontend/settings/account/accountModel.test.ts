import { describe, expect, it } from 'vitest';
import { canSaveKey, providerLabel, readByokKeys } from './accountModel';

describe('the add-key form', () => {
  it.each<[string, boolean, boolean]>([
    ['1234567', false, false],
    ['12345678', false, true],
    ['12345678', true, false],
    ['        ', false, true],
  ])('a key %j while saving=%s can be saved: %s', (key, saving, allowed) => {
    expect(canSaveKey(key, saving)).toBe(allowed);
  });
});

describe('the key list', () => {
  it('names known providers and shows others by their id', () => {
    expect(readByokKeys({ providers: [{ provider: 'groq', configuredAt: '2026-01-02T03:04:05Z' }, { provider: 'acme' }, {}] })).toEqual([
      { provider: 'groq', configuredAt: '2026-01-02T03:04:05Z' },
      { provider: 'acme', configuredAt: undefined },
    ]);
    expect(providerLabel('groq')).toBe('Groq');
    expect(providerLabel('acme')).toBe('acme');
    expect(readByokKeys({})).toEqual([]);
  });
});
