import { englishLocale, isSupportedLocale, type LocaleTable } from './locales';

// One chunk per table, fetched the first time it is asked for; none is part of the entry module.
const loaders = import.meta.glob<LocaleTable>('./locales/*.json', { import: 'default' });

const cache = new Map<string, LocaleTable>();

/** The table for `code` (English for an unsupported code), fetched at most once per page. */
export async function loadLocale(code: string): Promise<LocaleTable> {
  let wanted = code;
  if (!isSupportedLocale(code)) {
    console.warn(`Unsupported locale "${code}", falling back to "${englishLocale}"`);
    wanted = englishLocale;
  }
  const cached = cache.get(wanted);
  if (cached) return cached;
  const path = `./locales/${wanted}.json`;
  const loader = loaders[path];
  if (!loader) throw new Error(`Locale module not found: ${path}`);
  const table = await loader();
  cache.set(wanted, table);
  return table;
}
