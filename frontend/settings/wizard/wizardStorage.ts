// The browser-storage keys the wizard keeps its results under. Storage that cannot be read counts
// as empty and a write that fails is dropped: the wizard works on either way.
import { localeStorageKey } from '../../shell/i18n/locales';
import { userNameKey } from '../../shell/pageEvents';

/** The moment the terms were accepted, as ISO 8601 text. */
export const eulaAcceptedKey = 'kestrune:eula_accepted';

function read(key: string): string {
  try {
    return localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Private modes and full storage refuse writes.
  }
}

export const termsAccepted = () => read(eulaAcceptedKey) !== '';
export const acceptTerms = (now: Date = new Date()) => write(eulaAcceptedKey, now.toISOString());

export const storedLocale = () => read(localeStorageKey);
export const storeLocale = (code: string) => write(localeStorageKey, code);

export const storedUserName = () => read(userNameKey);
export const storeUserName = (name: string) => write(userNameKey, name);
