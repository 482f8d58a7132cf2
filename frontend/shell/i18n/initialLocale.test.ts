import { describe, expect, it } from 'vitest';
import { initialLocale } from './initialLocale';

const storageWith = (value: string | null) => ({ getItem: () => value });
const brokenStorage = {
  getItem: () => {
    throw new DOMException('storage is disabled', 'SecurityError');
  },
};

describe('initial locale', () => {
  it.each<[string, Pick<Storage, 'getItem'> | undefined, string | undefined, string]>([
    ['a stored supported code', storageWith('ar'), 'en-US', 'ar'],
    ['a stored code over the browser language', storageWith('ja'), 'de-DE', 'ja'],
    ['an unsupported stored code', storageWith('xx'), 'fr-CA', 'fr'],
    ['a stored code in another case', storageWith('DE'), undefined, 'en'],
    ['a region-tagged browser language', storageWith(null), 'pt-BR', 'pt'],
    ['a script- and region-tagged browser language', storageWith(null), 'zh-Hant-TW', 'zh'],
    ['British English', storageWith(null), 'en-GB', 'en'],
    ['Hebrew, right to left but not offered', storageWith(null), 'he-IL', 'en'],
    ['Norwegian, not offered', storageWith(null), 'nb-NO', 'en'],
    ['an empty browser language', storageWith(null), '', 'en'],
    ['no browser language', storageWith(null), undefined, 'en'],
    ['unreadable storage', brokenStorage, 'sv-SE', 'sv'],
    ['no storage at all', undefined, 'ko', 'ko'],
  ])('%s gives its locale', (_case, storage, browserLanguage, expected) => {
    expect(initialLocale(storage, browserLanguage)).toBe(expected);
  });
});
