import { type CSSProperties, useCallback, useEffect, useRef, useState } from 'react';
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { theme } from '../../shell/theme';
import { AuditLog } from './AuditLog';
import { SsoSettings } from './SsoSettings';
import { inviteErrorText, type Org, type OrgPolicies, orgPolicies, policyChange, policySwitchOn } from './teamModel';
import { teamFieldStyle, teamHeadingStyle, teamSwitchStyles } from './teamStyles';

const invitedForMs = 3000;
const jsonHeaders = { 'Content-Type': 'application/json' };

const roleColours: Record<string, string> = { owner: theme.accent, admin: theme.claude };

export function RoleBadge({ role }: { role: string }) {
  const colour = roleColours[role] ?? theme.textMuted;
  return (
    <span
      style={{
        fontSize: 10,
        fontWeight: 700,
        letterSpacing: '0.05em',
        padding: '2px 8px',
        borderRadius: 4,
        color: colour,
        background: `${colour}18`,
        textTransform: 'uppercase',
      }}
    >
      {role}
    </span>
  );
}

export function PolicySwitch({
  checked,
  onChange,
  disabled,
  label,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled: boolean;
  label: string;
}) {
  const { track, knob } = teamSwitchStyles(checked, disabled);
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      style={track}
      onClick={() => onChange(!checked)}
    >
      <span style={knob} />
    </button>
  );
}

const styles = {
  line: { padding: 16, fontSize: 12, color: theme.textDim },
  name: { margin: '0 0 20px', fontSize: 14, fontWeight: 600, color: theme.text },
  row: {
    display: 'flex',
    alignItems: 'center',
    gap: 10,
    padding: '8px 0',
    borderBottom: `1px solid ${theme.border}`,
  },
  memberName: { fontSize: 12, color: theme.text },
  memberEmail: { fontSize: 11, color: theme.textDim, flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis' },
  inviteRow: { display: 'flex', gap: 8, margin: '12px 0 4px' },
  error: { margin: '4px 0 0', fontSize: 11, color: theme.error },
  policies: { marginTop: 24 },
  policyText: { flex: 1 },
  policyLabel: { fontSize: 12, color: theme.text },
  policyDescription: { fontSize: 11, color: theme.textDim },
} satisfies Record<string, CSSProperties>;

function RemoveButton({ userId, onRemove }: { userId: string; onRemove: () => void }) {
  const [hover, setHover] = useState(false);
  const colour = hover ? theme.error : theme.textDim;
  return (
    <button
      type="button"
      data-testid={`remove-member-${userId}`}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onClick={onRemove}
      style={{
        background: 'transparent',
        border: `1px solid ${hover ? theme.error : theme.border}`,
        borderRadius: 4,
        color: colour,
        fontSize: 10,
        padding: '3px 8px',
        cursor: 'pointer',
      }}
    >
      Remove
    </button>
  );
}

export const signedOutText = 'Sign in to use your team organization.';

/** The user's first team organisation: members, invitations, policies, single sign-on and audit log. */
export function TeamOrganization() {
  const [org, setOrg] = useState<Org | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [signedOut, setSignedOut] = useState(false);
  const [inviteEmail, setInviteEmail] = useState('');
  const [inviteRole, setInviteRole] = useState<'member' | 'admin'>('member');
  const [inviting, setInviting] = useState(false);
  const [inviteError, setInviteError] = useState<string | null>(null);
  const [invited, setInvited] = useState(false);
  const [savingPolicy, setSavingPolicy] = useState(false);
  const invitedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const loadOrg = useCallback(async () => {
    setLoading(true);
    try {
      const response = await apiFetch('/api/pro/org');
      if (!response.ok) {
        setLoadError('Failed to load organization');
      } else {
        const body = (await response.json()) as { orgs?: Org[]; signedIn?: boolean };
        const first = body.orgs?.[0];
        if (first) setOrg(first);
        setSignedOut(body.signedIn === false);
      }
    } catch {
      setLoadError('Could not connect to server');
    }
    setLoading(false);
  }, []);

  useEffect(() => {
    void loadOrg();
    return () => {
      if (invitedTimer.current) clearTimeout(invitedTimer.current);
    };
  }, [loadOrg]);

  const inviteMember = async () => {
    const email = inviteEmail.trim();
    if (!email) return;
    setInviting(true);
    setInviteError(null);
    setInvited(false);
    try {
      const response = await apiFetch('/api/pro/org/invite', {
        method: 'POST',
        headers: jsonHeaders,
        body: JSON.stringify({ email, role: inviteRole }),
      });
      if (response.ok) {
        setInvited(true);
        setInviteEmail('');
        if (invitedTimer.current) clearTimeout(invitedTimer.current);
        invitedTimer.current = setTimeout(() => setInvited(false), invitedForMs);
        void loadOrg();
      } else {
        let body: unknown;
        try {
          body = await response.json();
          setInviteError(inviteErrorText(body));
        } catch {
          setInviteError('Connection failed');
        }
      }
    } catch {
      setInviteError('Connection failed');
    }
    setInviting(false);
  };

  const removeMember = async (userId: string) => {
    try {
      const response = await apiFetch(`/api/pro/org/members/${pathSegment(userId)}`, { method: 'DELETE' });
      if (response.ok) void loadOrg();
    } catch {
      // The list stays as it was.
    }
  };

  const setPolicy = async (change: OrgPolicies) => {
    if (!org) return;
    setSavingPolicy(true);
    try {
      const response = await apiFetch('/api/pro/org/settings', {
        method: 'PATCH',
        headers: jsonHeaders,
        body: JSON.stringify(change),
      });
      if (response.ok) {
        const body = (await response.json()) as { settings?: OrgPolicies };
        setOrg((shown) => (shown ? { ...shown, settings: body.settings ?? {} } : shown));
      }
    } catch {
      // The switch was never moved ahead of the answer.
    }
    setSavingPolicy(false);
  };

  if (loading) return <div style={styles.line}>Loading organization...</div>;
  if (loadError || !org)
    return <div style={styles.line}>{loadError ?? (signedOut ? signedOutText : 'No organization found')}</div>;

  const blankEmail = !inviteEmail.trim();
  const inviteDisabled = inviting || blankEmail;
  return (
    <div>
      <h3 style={styles.name}>{org.name}</h3>
      <h4 style={teamHeadingStyle}>Members</h4>
      {(org.members ?? []).map((member) => (
        <div key={member.user_id} style={styles.row} data-testid={`member-${member.user_id}`}>
          <span style={styles.memberName}>{member.name || member.email}</span>
          <span style={styles.memberEmail}>{member.email}</span>
          <RoleBadge role={member.role} />
          {member.role !== 'owner' && <RemoveButton userId={member.user_id} onRemove={() => void removeMember(member.user_id)} />}
        </div>
      ))}
      <div style={styles.inviteRow}>
        <input
          type="email"
          placeholder="Email address"
          value={inviteEmail}
          onChange={(event) => setInviteEmail(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') void inviteMember();
          }}
          style={{ ...teamFieldStyle, flex: 1 }}
        />
        <select
          value={inviteRole}
          onChange={(event) => setInviteRole(event.target.value === 'admin' ? 'admin' : 'member')}
          style={teamFieldStyle}
          aria-label="Role"
        >
          <option value="member">Member</option>
          <option value="admin">Admin</option>
        </select>
        <button
          type="button"
          data-testid="invite-member-btn"
          disabled={inviteDisabled}
          onClick={() => void inviteMember()}
          style={{
            padding: '6px 14px',
            border: 'none',
            borderRadius: 6,
            background: theme.accent,
            color: theme.bg,
            fontSize: 12,
            fontWeight: 600,
            cursor: inviteDisabled ? 'default' : 'pointer',
            opacity: inviteDisabled ? 0.5 : 1,
          }}
        >
          {inviting ? 'Inviting...' : invited ? 'Invited' : 'Invite'}
        </button>
      </div>
      {inviteError && (
        <p style={styles.error} role="alert" data-testid="invite-error">
          {inviteError}
        </p>
      )}
      <div style={styles.policies}>
        <h4 style={teamHeadingStyle}>Security Policies</h4>
        {orgPolicies.map((policy) => (
          <div key={policy.key} style={styles.row}>
            <div style={styles.policyText}>
              <div style={styles.policyLabel}>{policy.label}</div>
              <div style={styles.policyDescription}>{policy.description}</div>
            </div>
            <PolicySwitch
              label={policy.label}
              checked={policySwitchOn(policy, org.settings)}
              disabled={savingPolicy}
              onChange={(on) => void setPolicy(policyChange(policy, on))}
            />
          </div>
        ))}
      </div>
      <SsoSettings
        orgId={org.id}
        githubOrgLogin={org.github_org_login ?? null}
        ssoRequired={org.sso_required === 1}
        onChanged={() => void loadOrg()}
      />
      <AuditLog />
    </div>
  );
}
