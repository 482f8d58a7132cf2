import { titleCase } from '../displayHelpers';
import type { AccountStatus } from '../records/serverRecords';

export interface AccountDisplay {
  /** Title-cased; empty when nothing names the user. */
  name: string;
  /** One upper-case character, "?" when there is nothing to take it from. */
  initial: string;
}

function firstCharacter(text: string): string {
  // By code point, so that a name beginning with an emoji keeps it whole.
  return Array.from(text)[0] ?? '';
}

/**
 * How the account names the user: `name`, else `github_login`, else the user name the set-up
 * wizard stored (an empty text counts as given), else the local part of the e-mail address.
 */
export function accountDisplay(account: AccountStatus, storedUserName: string | null): AccountDisplay {
  const emailLocalPart = account.email?.split('@')[0] ?? '';
  const source = account.name ?? account.github_login ?? storedUserName ?? emailLocalPart;
  const name = titleCase(source);
  return { name, initial: firstCharacter(name || emailLocalPart).toUpperCase() || '?' };
}

/** Only a picture served over https is drawn; any other address gets the initial. */
export function isDrawableAvatar(url: string | undefined): url is string {
  if (!url) return false;
  try {
    return new URL(url).protocol === 'https:';
  } catch {
    return false;
  }
}
