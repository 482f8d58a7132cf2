import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from 'react';
import { apiFetch } from '../apiFetch';
import { type LocaleFormatters, localeFormatters } from './formatters';
import { initialLocale } from './initialLocale';
import { loadedLocale, loadLocale } from './loadLocale';
import {
  directionOf,
  englishLocale,
  isSupportedLocale,
  type LocaleTable,
  localeStorageKey,
  type TextDirection,
} from './locales';
import { type TranslationParams, translate } from './lookup';

export interface I18nValue extends LocaleFormatters {
  locale: string;
  dir: TextDirection;
  t: (key: string, params?: TranslationParams) => string;
  setLocale: (code: string) => void;
}

// What a component outside any provider gets.
const outsideProvider: I18nValue = {
  locale: englishLocale,
  dir: 'ltr',
  t: (key) => key,
  setLocale: () => {},
  formatDate: () => '',
  formatTime: () => '',
  formatNumber: () => '',
  formatRelativeTime: () => '',
};

const I18nContext = createContext<I18nValue>(outsideProvider);

const emptyTable: LocaleTable = {};

function readableStorage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

/** The tables `locale` is drawn with, when both have been loaded already. */
function loadedTables(locale: string): { messages: LocaleTable; fallback: LocaleTable } | undefined {
  const fallback = loadedLocale(englishLocale);
  const messages = locale === englishLocale ? fallback : loadedLocale(locale);
  return fallback && messages ? { messages, fallback } : undefined;
}

/**
 * Loads the tables that a provider created now would wait for, so that one created once they are
 * in draws its children at its first drawing. Always resolves: after a failed load the provider
 * asks again and reports the failure.
 */
export function preloadInitialTables(): Promise<void> {
  const locale = initialLocale(readableStorage(), navigator.language);
  return loadLocale(englishLocale)
    .then(() => (locale === englishLocale ? undefined : loadLocale(locale)))
    .then(
      () => undefined,
      () => undefined,
    );
}

/**
 * Holds the chosen language and its tables. Draws nothing until English (and the chosen table)
 * are loaded; after that a new language keeps the old texts on screen until its table arrives.
 */
export function I18nProvider({ children }: { children: ReactNode }) {
  const [locale, setCurrentLocale] = useState(() => initialLocale(readableStorage(), navigator.language));
  // Tables that were loaded before the provider was created are used from its first drawing on.
  const [loaded] = useState(() => loadedTables(locale));
  const [messages, setMessages] = useState<LocaleTable>(loaded?.messages ?? emptyTable);
  const [fallback, setFallback] = useState<LocaleTable>(loaded?.fallback ?? emptyTable);
  const [ready, setReady] = useState(loaded !== undefined);

  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute('dir', directionOf(locale));
    root.setAttribute('lang', locale);
  }, [locale]);

  useEffect(() => {
    // A later choice (or unmounting) overtakes this run: whatever it loads then is dropped.
    let overtaken = false;
    const run = async () => {
      try {
        const english = await loadLocale(englishLocale);
        if (overtaken) return;
        setFallback(english);
        if (locale === englishLocale) {
          setMessages(english);
        } else {
          const chosen = await loadLocale(locale);
          if (overtaken) return;
          setMessages(chosen);
        }
        setReady(true);
      } catch (error) {
        console.error('[i18n] Failed to load locale:', error);
        if (!overtaken) setReady(true);
      }
    };
    void run();
    return () => {
      overtaken = true;
    };
  }, [locale]);

  const setLocale = useCallback((code: string) => {
    if (!isSupportedLocale(code)) {
      console.warn(`[i18n] Unsupported locale: "${code}"`);
      return;
    }
    setCurrentLocale(code);
    try {
      window.localStorage.setItem(localeStorageKey, code);
    } catch {
      // Without storage the choice lasts for this page only.
    }
    apiFetch('/api/i18n/language', {
      method: 'PATCH',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code }),
    }).catch(() => {});
  }, []);

  const t = useCallback(
    (key: string, params?: TranslationParams) => translate(messages, fallback, key, params),
    [messages, fallback],
  );
  const formatters = useMemo(() => localeFormatters(locale), [locale]);
  const value = useMemo<I18nValue>(
    () => ({ locale, dir: directionOf(locale), t, setLocale, ...formatters }),
    [locale, t, setLocale, formatters],
  );

  if (!ready) return null;
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  return useContext(I18nContext);
}
