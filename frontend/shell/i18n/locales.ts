/** A flat table of texts by key; dots in a key are part of its name. */
export type LocaleTable = Record<string, string>;

export type TextDirection = 'ltr' | 'rtl';

export interface SupportedLocale {
  code: string;
  nativeName: string;
  englishName: string;
  dir: TextDirection;
}

// Scripts written right to left, including codes we do not ship, so the rule holds for any code.
const rightToLeftCodes: ReadonlySet<string> = new Set(['ar', 'he', 'fa', 'ur']);

export function directionOf(code: string): TextDirection {
  return rightToLeftCodes.has(code) ? 'rtl' : 'ltr';
}

const locale = (code: string, nativeName: string, englishName: string): SupportedLocale => ({
  code,
  nativeName,
  englishName,
  dir: directionOf(code),
});

/** The interface languages, in the order the language choosers list them. */
export const supportedLocales: readonly SupportedLocale[] = [
  locale('en', 'English', 'English'),
  locale('ja', '日本語', 'Japanese'),
  locale('es', 'Español', 'Spanish'),
  locale('fr', 'Français', 'French'),
  locale('de', 'Deutsch', 'German'),
  locale('zh', '中文', 'Chinese'),
  locale('ko', '한국어', 'Korean'),
  locale('pt', 'Português', 'Portuguese'),
  locale('ru', 'Русский', 'Russian'),
  locale('it', 'Italiano', 'Italian'),
  locale('nl', 'Nederlands', 'Dutch'),
  locale('pl', 'Polski', 'Polish'),
  locale('tr', 'Türkçe', 'Turkish'),
  locale('ar', 'العربية', 'Arabic'),
  locale('hi', 'हिन्दी', 'Hindi'),
  locale('th', 'ไทย', 'Thai'),
  locale('vi', 'Tiếng Việt', 'Vietnamese'),
  locale('id', 'Bahasa Indonesia', 'Indonesian'),
  locale('uk', 'Українська', 'Ukrainian'),
  locale('sv', 'Svenska', 'Swedish'),
];

const supportedCodes: ReadonlySet<string> = new Set(supportedLocales.map((entry) => entry.code));

/** Exactly as written: "DE" and "pt-BR" are not supported codes. */
export function isSupportedLocale(code: unknown): code is string {
  return typeof code === 'string' && supportedCodes.has(code);
}

export const englishLocale = 'en';
export const localeStorageKey = 'kestrune:locale';
