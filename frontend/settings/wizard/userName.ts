// The user's first name: what the name step stores, and what the account fills in when none was given.
import { titleCase } from '../../shell/displayHelpers';
import type { AccountStatus } from '../../shell/records/serverRecords';
import { storeUserName } from './wizardStorage';

/** The name box's text title-cased; a non-blank one is stored. Gives back what the box then holds. */
export function submitName(nameDraft: string): string {
  const name = titleCase(nameDraft);
  if (name === '') return nameDraft;
  storeUserName(name);
  return name;
}

const accountName = (account: AccountStatus) => account.name || account.github_login || '';

/** The name the start-up poll puts into the name box, as the account gives it; none once a name is stored. */
export function polledName(account: AccountStatus, storedName: string): string | undefined {
  if (storedName.trim() !== '') return undefined;
  return accountName(account) || undefined;
}

/** The name a refresh puts into the name box and stores, title-cased; none while either already holds one. */
export function refreshedName(account: AccountStatus, nameDraft: string, storedName: string): string | undefined {
  if (!account.authenticated || nameDraft.trim() !== '' || storedName.trim() !== '') return undefined;
  return titleCase(accountName(account)) || undefined;
}
