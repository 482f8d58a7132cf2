// The settings view is where the organisation the user works in becomes current: from the account
// status, read when the view opens and after each finished sign-in while it shows.
import { apiFetch } from '../shell/apiFetch';
import { type AccountStatus, readAccountStatus } from '../shell/records/serverRecords';
import { useUIStore } from '../shell/uiStore';

/**
 * One read of the account status, handed to the UI store's organisation context; null for a failed
 * read or an error answer, which change nothing.
 */
export async function refreshAccountStatus(): Promise<AccountStatus | null> {
  let body: unknown;
  try {
    const response = await apiFetch('/api/pro/status');
    if (!response.ok) return null;
    body = await response.json();
  } catch {
    return null;
  }
  const account = readAccountStatus(body);
  const ui = useUIStore.getState();
  const first = account.orgs[0];
  if (first) {
    ui.setOrgMemberships(account.orgs.map((org) => ({ orgId: org.id, orgName: org.name, role: org.role, joinedAt: '' })));
    if (ui.currentOrgId === null) ui.setOrgContext(first.id, first.role);
  } else if (account.team_org_id && ui.currentOrgId === null) {
    ui.setOrgContext(account.team_org_id, 'member');
  }
  return account;
}
