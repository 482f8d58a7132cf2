import type { LocaleTable } from './locales';

export type TranslationParams = Record<string, unknown>;

const placeholder = /\{\{(\w+)\}\}/g;

function pluralSuffix(count: number): '_zero' | '_one' | '_other' {
  if (count === 0) return '_zero';
  if (count === 1) return '_one';
  return '_other';
}

/**
 * The text for `key`: the plural form chosen by a numeric `count`, then the key itself, each from
 * the current table when it has the entry (even an empty one), else from English; the key when
 * nothing gives a text. Placeholders are filled only when params are given.
 */
export function translate(
  messages: LocaleTable,
  fallback: LocaleTable,
  key: string,
  params?: TranslationParams,
): string {
  const entry = (name: string): string | undefined =>
    Object.hasOwn(messages, name) ? messages[name] : Object.hasOwn(fallback, name) ? fallback[name] : undefined;

  let text: string | undefined;
  const count = params?.count;
  if (typeof count === 'number') {
    const suffix = pluralSuffix(count);
    text = entry(key + suffix);
    if (!text && suffix !== '_other') text = entry(`${key}_other`);
  }
  if (!text) text = entry(key);
  if (!text) return key;
  if (!params) return text;
  return text.replace(placeholder, (written, name: string) =>
    Object.hasOwn(params, name) && params[name] !== undefined ? String(params[name]) : written,
  );
}
