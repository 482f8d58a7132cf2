// The team records as the sidecar reports them, and the pure rules the team sections follow.

export interface OrgMember {
  user_id: string;
  name?: string | null;
  email: string;
  role: string;
}

export interface OrgPolicies {
  require_verification?: boolean;
  require_secret_scan?: boolean;
  allow_auto_approve?: boolean;
}

export interface Org {
  id: string;
  name: string;
  members?: OrgMember[];
  settings?: OrgPolicies;
  github_org_login?: string | null;
  sso_required?: number;
}

export type PolicyKey = keyof OrgPolicies;

export interface OrgPolicy {
  key: PolicyKey;
  label: string;
  description: string;
  /** The switch shows on while the key is false. */
  inverted: boolean;
}

export const orgPolicies: OrgPolicy[] = [
  {
    key: 'require_verification',
    label: 'Require worktree isolation',
    description: 'All agent runs must use isolated worktrees',
    inverted: false,
  },
  {
    key: 'require_secret_scan',
    label: 'Require dual-agent verification',
    description: 'Two separate agents must verify changes before approval',
    inverted: false,
  },
  {
    key: 'allow_auto_approve',
    label: 'Block destructive commands',
    description: 'Prevent agents from running destructive git operations',
    inverted: true,
  },
];

/** Whether the policy's switch shows on; a missing key counts as false. */
export function policySwitchOn(policy: OrgPolicy, settings: OrgPolicies | undefined): boolean {
  const value = settings?.[policy.key] === true;
  return policy.inverted ? !value : value;
}

/** The PATCH body for a switch turned to `on`. */
export function policyChange(policy: OrgPolicy, on: boolean): OrgPolicies {
  return { [policy.key]: policy.inverted ? !on : on };
}

/** The text of a refused invitation: the body's `message`, else its `error`, else a fixed text. */
export function inviteErrorText(body: unknown): string {
  const record = body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
  if (typeof record.message === 'string' && record.message) return record.message;
  if (typeof record.error === 'string' && record.error) return record.error;
  return 'Invite failed';
}

/** The GitHub organisation id typed, or null when the pair cannot be sent. */
export function validGithubOrg(login: string, idText: string): { login: string; id: number } | null {
  const id = Number(idText);
  if (!login.trim() || !Number.isInteger(id) || id <= 0) return null;
  return { login: login.trim(), id };
}

export interface AuditEntry {
  id: string;
  created_at: string;
  actor_type: string;
  user_id?: string | null;
  action: string;
  resource_type: string;
  resource_id?: string | null;
}

/** The audit query: the filters when given, as typed, then the page size. */
export function auditQuery(filterActor: string, filterAction: string): string {
  const query = new URLSearchParams();
  if (filterActor) query.set('user_id', filterActor);
  if (filterAction) query.set('action', filterAction);
  query.set('limit', '50');
  return query.toString();
}

export function auditActor(entry: AuditEntry): string {
  if (entry.actor_type === 'system') return 'system';
  return entry.user_id ? entry.user_id.slice(0, 8) : '...';
}

export function auditResource(entry: AuditEntry): string {
  return entry.resource_id ? `${entry.resource_type} / ${entry.resource_id.slice(0, 12)}` : entry.resource_type;
}

/** The line under the list, null when every entry is shown. */
export function showingLine(shown: number, total: number): string | null {
  return total > shown ? `Showing ${shown} of ${total} entries` : null;
}
