import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useUIStore } from '../shell/uiStore';
import { refreshAccountStatus } from './currentOrganisation';

function answer(status: number, body: unknown) {
  vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify(body), { status })));
}

beforeEach(() => useUIStore.setState(useUIStore.getInitialState(), true));
afterEach(() => vi.unstubAllGlobals());

const orgs = [
  { id: 'org-a', name: 'Team A', role: 'admin' },
  { id: 'org-b', name: 'Team B', role: 'member' },
];

describe('the current organisation from the account status', () => {
  it.each<[string, string | null, number, unknown, string | null, string | null]>([
    ['the first membership becomes current', null, 200, { authenticated: true, orgs }, 'org-a', 'admin'],
    ['a current organisation is kept', 'org-b', 200, { authenticated: true, orgs }, 'org-b', null],
    ['without memberships the team organisation, as a member', null, 200, { authenticated: true, orgs: [], team_org_id: 'org-t' }, 'org-t', 'member'],
    ['an error answer changes nothing', null, 500, { authenticated: true, orgs }, null, null],
    ['a signed-out status changes nothing', null, 200, { authenticated: false, orgs: [] }, null, null],
  ])('%s', async (_name, current, status, body, orgId, role) => {
    useUIStore.setState({ currentOrgId: current });
    answer(status, body);
    const account = await refreshAccountStatus();
    expect(account === null).toBe(status !== 200);
    expect(useUIStore.getState().currentOrgId).toBe(orgId);
    expect(useUIStore.getState().currentOrgRole).toBe(role);
  });

  it('stores the memberships', async () => {
    answer(200, { authenticated: true, orgs });
    await refreshAccountStatus();
    expect(useUIStore.getState().orgMemberships).toEqual([
      { orgId: 'org-a', orgName: 'Team A', role: 'admin', joinedAt: '' },
      { orgId: 'org-b', orgName: 'Team B', role: 'member', joinedAt: '' },
    ]);
  });
});
