import { afterEach, describe, expect, it } from 'vitest';
import type { AccountStatus } from '../../shell/records/serverRecords';
import { polledName, refreshedName, submitName } from './userName';

const account = (fields: Partial<AccountStatus>): AccountStatus => ({ authenticated: true, orgs: [], ...fields });

afterEach(() => localStorage.clear());

describe('the name step', () => {
  it('stores the name title-cased, with single blanks', () => {
    expect(submitName('  dEV   TEAM ')).toBe('Dev Team');
    expect(localStorage.getItem('kestrune:userName')).toBe('Dev Team');
  });

  it('stores nothing for a blank name and keeps an earlier one', () => {
    localStorage.setItem('kestrune:userName', 'Ada');
    expect(submitName('   ')).toBe('   ');
    expect(localStorage.getItem('kestrune:userName')).toBe('Ada');
  });
});

describe('names from the account', () => {
  it.each([
    ['the name, unchanged', account({ name: 'ada LOVELACE', github_login: 'ada' }), '', 'ada LOVELACE'],
    ['the GitHub login without a name', account({ github_login: 'ghopper' }), '', 'ghopper'],
    ['nothing once a name is stored', account({ name: 'ada' }), 'Grace', undefined],
    ['nothing when the account has no name', account({}), '  ', undefined],
  ])('the start-up poll takes %s', (_case, status, stored, name) => {
    expect(polledName(status, stored)).toBe(name);
  });

  it.each([
    ['the name, title-cased', account({ name: 'ada LOVELACE' }), '', '', 'Ada Lovelace'],
    ['the GitHub login, title-cased', account({ github_login: 'ghopper' }), '', '', 'Ghopper'],
    ['nothing while the box holds a name', account({ name: 'ada' }), 'Grace', '', undefined],
    ['nothing once a name is stored', account({ name: 'ada' }), '', 'Grace', undefined],
    ['nothing while signed out', account({ authenticated: false, name: 'ada' }), '', '', undefined],
  ])('a refresh takes %s', (_case, status, draft, stored, name) => {
    expect(refreshedName(status, draft, stored)).toBe(name);
  });
});
