import { englishLocale, isSupportedLocale, type LocaleTable } from './locales';

// One chunk per table, fetched the first time it is asked for; none is part of the entry module.
// The tables live in the front end's locales folder, named below as seen from the shell's modules.
const loaders = import.meta.glob<LocaleTable>('../../locales/*.json', { import: 'default' });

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
  const loader = loaders[`../../locales/${wanted}.json`];
  if (!loader) throw new Error(`Locale module not found: ../locales/${wanted}.json`);
  const table = await loader();
  cache.set(wanted, table);
  return table;
}

/** The table for `code` when it has been loaded already; nothing is fetched. */
export function loadedLocale(code: string): LocaleTable | undefined {
  return cache.get(code);
}
