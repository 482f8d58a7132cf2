import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider, type I18nValue, preloadInitialTables, useI18n } from './I18nProvider';
import { loadedLocale, loadLocale } from './loadLocale';
import type { LocaleTable } from './locales';

vi.mock('./loadLocale', () => ({ loadLocale: vi.fn(), loadedLocale: vi.fn() }));
const loadLocaleMock = vi.mocked(loadLocale);
const loadedLocaleMock = vi.mocked(loadedLocale);

const tables: Record<string, LocaleTable> = {
  en: { 'greeting.morning': 'Good morning', 'greeting.evening': 'Good evening' },
  de: { 'greeting.morning': 'Guten Morgen' },
  ja: { 'greeting.morning': 'おはようございます' },
  fr: { 'greeting.morning': 'Bonjour' },
  ar: { 'greeting.morning': 'صباح الخير' },
};

interface Pending {
  code: string;
  resolve: () => void;
  reject: (error: Error) => void;
}

/** Loads that wait for the test to let each table arrive, in whatever order it likes. */
function deferredLoads(): Pending[] {
  const pending: Pending[] = [];
  loadLocaleMock.mockImplementation(
    (code) =>
      new Promise<LocaleTable>((resolve, reject) => {
        pending.push({ code, resolve: () => resolve(tables[code] ?? {}), reject });
      }),
  );
  return pending;
}

async function arrive(pending: Pending[], code: string) {
  const load = pending.find((entry) => entry.code === code);
  if (!load) throw new Error(`no load of ${code} is waiting`);
  pending.splice(pending.indexOf(load), 1);
  await act(async () => load.resolve());
}

let current: I18nValue | undefined;
function Probe() {
  current = useI18n();
  return <p data-testid="probe">{`${current.locale} ${current.dir} ${current.t('greeting.morning')}`}</p>;
}

const shown = () => screen.queryByTestId('probe')?.textContent;
const root = () => document.documentElement;

beforeEach(() => {
  localStorage.clear();
  current = undefined;
  loadLocaleMock.mockImplementation(async (code) => tables[code] ?? {});
});

afterEach(() => {
  vi.restoreAllMocks();
  loadLocaleMock.mockReset();
  loadedLocaleMock.mockReset();
  root().removeAttribute('dir');
  root().setAttribute('lang', 'en');
});

describe('I18nProvider', () => {
  it.each<[string | null, string, string]>([
    ['ar', 'en-US', 'ar rtl صباح الخير'],
    ['xx', 'de-DE', 'de ltr Guten Morgen'],
    [null, 'pt-BR', 'pt ltr Good morning'],
    [null, 'ja', 'ja ltr おはようございます'],
  ])('with %j stored and a browser in %s it shows %j', async (stored, browserLanguage, expected) => {
    if (stored !== null) localStorage.setItem('kestrune:locale', stored);
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(browserLanguage);
    const pending = deferredLoads();

    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    const [locale, dir] = expected.split(' ');
    // Direction and language are set at once; the children wait for the tables.
    expect(root().getAttribute('dir')).toBe(dir);
    expect(root().getAttribute('lang')).toBe(locale);
    expect(shown()).toBeUndefined();

    await arrive(pending, 'en');
    if (locale !== 'en') {
      expect(shown()).toBeUndefined();
      await arrive(pending, locale!);
    }
    expect(shown()).toBe(expected);
    // An unsupported stored value is ignored, not removed.
    expect(localStorage.getItem('kestrune:locale')).toBe(stored);
  });

  it('applies only the last chosen language, whatever order the tables arrive in', async () => {
    localStorage.setItem('kestrune:locale', 'de');
    vi.stubGlobal('fetch', vi.fn(async () => new Response(null, { status: 204 })));
    const pending = deferredLoads();
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    await arrive(pending, 'en');
    await arrive(pending, 'de');
    expect(shown()).toBe('de ltr Guten Morgen');

    act(() => current!.setLocale('ja'));
    await arrive(pending, 'en');
    // The German texts stay until the Japanese table is there.
    expect(shown()).toBe('ja ltr Guten Morgen');
    act(() => current!.setLocale('fr'));
    await arrive(pending, 'en');
    await arrive(pending, 'fr');
    expect(shown()).toBe('fr ltr Bonjour');
    await arrive(pending, 'ja');
    expect(shown()).toBe('fr ltr Bonjour');
    expect(root().getAttribute('lang')).toBe('fr');
    vi.unstubAllGlobals();
  });

  it('stores the choice and tells the sidecar, also for the current language, but refuses unknown codes', async () => {
    const fetchMock = vi.fn(async () => new Response(null, { status: 500 }));
    vi.stubGlobal('fetch', fetchMock);
    const warned = vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    await screen.findByTestId('probe');
    const setLocale = current!.setLocale;

    act(() => current!.setLocale('xx'));
    expect(warned).toHaveBeenCalledWith('[i18n] Unsupported locale: "xx"');
    expect(localStorage.getItem('kestrune:locale')).toBeNull();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(shown()).toBe('en ltr Good morning');

    await act(async () => current!.setLocale('ar'));
    expect(shown()).toBe('ar rtl صباح الخير');
    expect(root().getAttribute('dir')).toBe('rtl');
    expect(localStorage.getItem('kestrune:locale')).toBe('ar');
    expect(fetchMock).toHaveBeenCalledWith('/api/i18n/language', {
      method: 'PATCH',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code: 'ar' }),
    });

    localStorage.removeItem('kestrune:locale');
    const loadsBefore = loadLocaleMock.mock.calls.length;
    await act(async () => current!.setLocale('ar'));
    expect(loadLocaleMock.mock.calls.length).toBe(loadsBefore);
    expect(localStorage.getItem('kestrune:locale')).toBe('ar');
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(current!.setLocale).toBe(setLocale);
    vi.unstubAllGlobals();
  });

  it('changes language on the page when the sidecar cannot be reached or storage refuses the write', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    await screen.findByTestId('probe');
    await act(async () => current!.setLocale('fr'));
    expect(shown()).toBe('fr ltr Bonjour');
    vi.unstubAllGlobals();
  });

  it.each<[string, string, string]>([
    // Without English nothing has a text: every lookup shows its key.
    ['the English table', 'en', 'de ltr greeting.morning'],
    // Without the chosen table English fills in.
    ['the chosen table', 'de', 'de ltr Good morning'],
  ])('becomes ready with what it has when %s fails to load', async (_case, failing, expected) => {
    localStorage.setItem('kestrune:locale', 'de');
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new Error(`Locale module not found: ../locales/${failing}.json`);
    loadLocaleMock.mockImplementation(async (code) => {
      if (code === failing) throw failure;
      return tables[code] ?? {};
    });
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    await screen.findByTestId('probe');
    expect(shown()).toBe(expected);
    expect(logged).toHaveBeenCalledWith('[i18n] Failed to load locale:', failure);
  });

  it.each<[string, string[], string | undefined]>([
    ['English and German', ['en', 'de'], 'de ltr Guten Morgen'],
    // The chosen table is still missing: nothing is drawn until it has come.
    ['only English', ['en'], undefined],
  ])('with %s loaded before it, draws German at its first drawing: %j', async (_case, loaded, expected) => {
    localStorage.setItem('kestrune:locale', 'de');
    loadedLocaleMock.mockImplementation((code) => (loaded.includes(code) ? tables[code] : undefined));
    const pending = deferredLoads();
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(shown()).toBe(expected);
    await arrive(pending, 'en');
    await arrive(pending, 'de');
    expect(shown()).toBe('de ltr Guten Morgen');
  });

  it.each<[string | null, string[]]>([
    ['de', ['en', 'de']],
    [null, ['en']],
  ])('ahead of the provider, with %j stored, loads the tables it will wait for: %j', async (stored, codes) => {
    if (stored !== null) localStorage.setItem('kestrune:locale', stored);
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('en-US');
    await preloadInitialTables();
    expect(loadLocaleMock.mock.calls).toEqual(codes.map((code) => [code]));
  });

  it('ahead of the provider, resolves after a failed load too and leaves it to the provider to report', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    loadLocaleMock.mockRejectedValue(new Error('Locale module not found: ../locales/en.json'));
    await expect(preloadInitialTables()).resolves.toBeUndefined();
    expect(logged).not.toHaveBeenCalled();
  });

  it('gives components outside any provider keys and empty formats', () => {
    render(<Probe />);
    expect(shown()).toBe('en ltr greeting.morning');
    expect(current!.t('remoteProject.projectsOn', { host: 'x' })).toBe('remoteProject.projectsOn');
    expect(current!.formatDate(new Date())).toBe('');
    expect(current!.formatTime(0)).toBe('');
    expect(current!.formatNumber(1)).toBe('');
    expect(current!.formatRelativeTime(Date.now())).toBe('');
    expect(() => current!.setLocale('de')).not.toThrow();
  });
});
