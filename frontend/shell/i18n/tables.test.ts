import { describe, expect, it } from 'vitest';
import { type LocaleTable, supportedLocales } from './locales';

// Every table file that exists, read as the build reads it.
const files = import.meta.glob<LocaleTable>('../../locales/*.json', { eager: true, import: 'default' });
const tables = new Map(
  Object.entries(files).map(([path, table]) => [path.replace(/^\.\.\/\.\.\/locales\/(.+)\.json$/, '$1'), table]),
);
const english = tables.get('en')!;
const englishKeys = Object.keys(english);

const placeholdersOf = (text: string) => (text.match(/\{\{\w+\}\}/g) ?? []).sort();

describe('translation tables', () => {
  it('has one table for each supported language and no other', () => {
    expect([...tables.keys()].sort()).toEqual(supportedLocales.map((entry) => entry.code).sort());
  });

  it('keeps English complete: 393 keys, plural families without a base entry', () => {
    expect(englishKeys).toHaveLength(393);
    expect(english['app.name']).toBe('Kestrune');
    for (const key of englishKeys.filter((name) => /_(zero|one|other)$/.test(name))) {
      expect(englishKeys, key).not.toContain(key.replace(/_(zero|one|other)$/, ''));
    }
  });

  it.each([...tables.keys()])('%s has the English keys in their order, each with a text and the same placeholders', (code) => {
    const table = tables.get(code)!;
    expect(Object.keys(table)).toEqual(englishKeys);
    const faults: string[] = [];
    for (const key of englishKeys) {
      const text = table[key];
      if (typeof text !== 'string' || text.trim() === '') {
        faults.push(`${key}: no text`);
        continue;
      }
      if (placeholdersOf(text).join() !== placeholdersOf(english[key]!).join()) faults.push(`${key}: placeholders differ`);
      // Malformed braces would show to the user as written.
      if (/\{\{(?!\w+\}\})|(?<!\{\{\w+)\}\}/.test(text)) faults.push(`${key}: stray braces`);
      if (english[key]!.includes('Kestrune') && !text.includes('Kestrune')) faults.push(`${key}: product name translated`);
    }
    expect(faults).toEqual([]);
    expect(table['app.name']).toBe('Kestrune');
  });
});
