export { I18nProvider, type I18nValue, preloadInitialTables, useI18n } from './I18nProvider';
export { type LocaleTable, type SupportedLocale, supportedLocales } from './locales';
