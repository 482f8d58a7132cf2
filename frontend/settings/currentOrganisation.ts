// The settings view is where the organisation the user works in becomes current: from the account
// status, when the view mounts and after each finished sign-in while it shows.
import { useEffect } from 'react';
import { apiFetch } from '../shell/apiFetch';
import { authCompleteEvent } from '../shell/pageEvents';
import { readAccountStatus } from '../shell/records/serverRecords';
import { useUIStore } from '../shell/uiStore';

/** One read of the account status; a failed read or an error answer changes nothing. */
export async function takeOrganisationFromAccount(): Promise<void> {
  let body: unknown;
  try {
    const response = await apiFetch('/api/pro/status');
    if (!response.ok) return;
    body = await response.json();
  } catch {
    return;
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
}

export function useCurrentOrganisation(): void {
  useEffect(() => {
    const read = () => void takeOrganisationFromAccount();
    read();
    window.addEventListener(authCompleteEvent, read);
    return () => window.removeEventListener(authCompleteEvent, read);
  }, []);
}
