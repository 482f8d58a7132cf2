import { englishLocale, isSupportedLocale, localeStorageKey } from './locales';

/**
 * The stored choice when it is a supported code, else the browser's first preference cut at its
 * first "-", else English. An unsupported stored value is left in storage.
 */
export function initialLocale(
  storage: Pick<Storage, 'getItem'> | undefined,
  browserLanguage: string | undefined,
): string {
  try {
    const stored = storage?.getItem(localeStorageKey);
    if (isSupportedLocale(stored)) return stored;
  } catch {
    // Storage can be switched off; the browser's language decides then.
  }
  const base = browserLanguage?.split('-')[0];
  if (base && isSupportedLocale(base)) return base;
  return englishLocale;
}
