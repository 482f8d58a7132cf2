import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { type AccountDisplay, accountDisplay, isDrawableAvatar } from './account/accountDisplay';
import { SettingsDocsRow } from './account/SettingsDocsRow';
import { useAccountStore } from './accountStore';
import { openExternalUrl } from './openExternalUrl';
import { authCompleteEvent, authErrorEvent, userNameKey } from './pageEvents';
import { docsPageUrl } from './serviceOrigins';
import { takeSettingsScrollTarget } from './settingsScrollTarget';
import { SignInPanel } from './SignInPanel';
import { theme } from './theme';
import { showToast } from './toasts';

export interface AccountMenuProps {
  /** The sidebar's narrow form: the avatar alone, and nothing opens. */
  collapsed: boolean;
  onSelect: (view: string) => void;
}

const firstReadDelayMs = 3000;

const styles = {
  block: { position: 'relative', flexShrink: 0, padding: '3px 12px', borderTop: `1px solid ${theme.border}` },
  row: {
    width: '100%',
    minHeight: 32,
    display: 'flex',
    alignItems: 'center',
    gap: 8,
    padding: '0 6px',
    border: 'none',
    borderRadius: 6,
    fontFamily: theme.fontSans,
    fontSize: 13,
    textAlign: 'left',
    cursor: 'pointer',
    transition: `background 120ms ${theme.easeDefault}, color 120ms ${theme.easeDefault}`,
  },
  unknownCircle: {
    flexShrink: 0,
    width: 20,
    height: 20,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    borderRadius: '50%',
    border: `1px solid ${theme.border}`,
    fontFamily: theme.fontMono,
    fontSize: 11,
  },
  rowName: { minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', color: theme.textMuted },
  layer: {
    position: 'fixed',
    inset: 0,
    zIndex: 10000,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    background: 'rgba(0, 0, 0, 0.45)',
    backdropFilter: 'blur(28px) saturate(1.3)',
    WebkitBackdropFilter: 'blur(28px) saturate(1.3)',
    outline: 'none',
  },
  card: {
    width: 400,
    maxWidth: '90vw',
    boxSizing: 'border-box',
    padding: '28px 32px',
    borderRadius: 16,
    background: 'rgba(22, 22, 28, 0.88)',
    backdropFilter: 'blur(20px)',
    WebkitBackdropFilter: 'blur(20px)',
    border: '1px solid rgba(255, 255, 255, 0.08)',
    boxShadow: '0 24px 64px rgba(0, 0, 0, 0.6)',
    animation: `modalIn 180ms ${theme.easeDefault}`,
  },
  menu: {
    position: 'absolute',
    left: 12,
    right: 12,
    bottom: 'calc(100% + 6px)',
    zIndex: 100,
    display: 'flex',
    flexDirection: 'column',
    gap: 10,
    padding: '14px 16px',
    borderRadius: 12,
    border: `1px solid ${theme.border}`,
    background: 'rgba(18, 18, 26, 0.85)',
    backdropFilter: 'blur(20px)',
    WebkitBackdropFilter: 'blur(20px)',
    boxShadow: '0 -8px 32px rgba(0, 0, 0, 0.5)',
    fontFamily: theme.fontSans,
  },
  menuHeader: { display: 'flex', alignItems: 'center', gap: 10, minWidth: 0 },
  menuNames: { display: 'flex', flexDirection: 'column', gap: 2, minWidth: 0 },
  menuName: { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', fontSize: 13, fontWeight: 700, color: theme.text },
  menuEmail: { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', fontSize: 11, color: theme.textDim },
  divider: { height: 1, background: theme.border },
  signOut: {
    alignSelf: 'stretch',
    padding: '2px 0',
    border: 'none',
    background: 'transparent',
    fontFamily: theme.fontSans,
    fontSize: 12,
    textAlign: 'left',
    cursor: 'pointer',
  },
} satisfies Record<string, CSSProperties>;

function storedUserName(): string | null {
  try {
    return localStorage.getItem(userNameKey);
  } catch {
    return null;
  }
}

function Avatar({ url, initial, size }: { url: string | undefined; initial: string; size: number }) {
  const look: CSSProperties = {
    flexShrink: 0,
    width: size,
    height: size,
    boxSizing: 'border-box',
    borderRadius: '50%',
    boxShadow: `0 0 0 1.5px ${theme.accent}50`,
  };
  if (isDrawableAvatar(url)) {
    return <img src={url} alt="" referrerPolicy="no-referrer" width={size} height={size} style={look} data-testid="account-avatar" />;
  }
  return (
    <span
      data-testid="account-initial"
      style={{
        ...look,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: `${theme.accent}25`,
        color: theme.accent,
        fontFamily: theme.fontMono,
        fontSize: Math.round(size * 0.45),
        fontWeight: 700,
      }}
    >
      {initial}
    </span>
  );
}

function SignOutEntry({ onClick }: { onClick: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      data-testid="account-sign-out"
      style={{ ...styles.signOut, color: hovered ? theme.text : theme.textDim }}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onClick={onClick}
    >
      Sign Out
    </button>
  );
}

interface SignedInMenuProps {
  display: AccountDisplay;
  email: string | undefined;
  avatarUrl: string | undefined;
  onSettings: () => void;
  onDocs: () => void;
  onSignOut: () => void;
}

function SignedInMenu({ display, email, avatarUrl, onSettings, onDocs, onSignOut }: SignedInMenuProps) {
  return (
    <>
      <div style={styles.menuHeader}>
        <Avatar url={avatarUrl} initial={display.initial} size={32} />
        <div style={styles.menuNames}>
          <span style={styles.menuName} data-testid="account-menu-name">
            {display.name}
          </span>
          {email ? <span style={styles.menuEmail}>{email}</span> : null}
        </div>
      </div>
      <div style={styles.divider} />
      <SettingsDocsRow onSettings={onSettings} onDocs={onDocs} settingsTestId="account-settings-btn" docsTestId="account-docs-btn" />
      <div style={styles.divider} />
      <SignOutEntry onClick={onSignOut} />
    </>
  );
}

/** The sidebar's account block: who is signed in, as the sidecar reports it, and the sign-in card. */
export function AccountMenu({ collapsed, onSelect }: AccountMenuProps) {
  const account = useAccountStore((state) => state.account);
  const [open, setOpen] = useState(false);
  const [hovered, setHovered] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const cardRef = useRef<HTMLDivElement>(null);
  const layerRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const readAccount = () => void useAccountStore.getState().readAccount();
    const onAuthError = (event: Event) => {
      const detail: unknown = (event as CustomEvent).detail;
      showToast({ level: 'error', title: 'Sign-in failed', body: typeof detail === 'string' ? detail : undefined });
    };
    const firstRead = setTimeout(readAccount, firstReadDelayMs);
    window.addEventListener(authCompleteEvent, readAccount);
    window.addEventListener(authErrorEvent, onAuthError);
    return () => {
      clearTimeout(firstRead);
      window.removeEventListener(authCompleteEvent, readAccount);
      window.removeEventListener(authErrorEvent, onAuthError);
    };
  }, []);

  // While open, a click anywhere but in the menu or the card closes it. The path is the one the
  // click took, so a button that its own click removed still counts as inside.
  useEffect(() => {
    if (!open) return;
    const onWindowClick = (event: MouseEvent) => {
      const path = event.composedPath();
      const inside = [menuRef.current, cardRef.current].some((element) => element !== null && path.includes(element));
      if (!inside) setOpen(false);
    };
    window.addEventListener('click', onWindowClick);
    return () => window.removeEventListener('click', onWindowClick);
  }, [open]);

  const signedIn = account.authenticated;
  const showsCard = open && !signedIn && !collapsed;
  const showsMenu = open && signedIn && !collapsed;

  // The layer takes the focus so that Escape works at once.
  useEffect(() => {
    if (showsCard) layerRef.current?.focus();
  }, [showsCard]);

  const display = accountDisplay(account, storedUserName());
  const close = () => setOpen(false);

  const openSettings = () => {
    takeSettingsScrollTarget();
    onSelect('settings');
    close();
  };
  const openDocs = () => {
    openExternalUrl(docsPageUrl);
    close();
  };
  const signOut = () => {
    useAccountStore.getState().signOut();
    close();
  };

  const rowStyle: CSSProperties = {
    ...styles.row,
    justifyContent: collapsed ? 'center' : 'flex-start',
    background: hovered || open ? theme.surfaceHover : 'transparent',
    color: hovered ? theme.text : theme.textDim,
  };
  const tooltip = collapsed ? (signedIn ? account.email : 'Sign In') : undefined;

  return (
    <div style={styles.block} data-testid="account-menu">
      {showsMenu ? (
        <div ref={menuRef} style={styles.menu} data-testid="account-menu-panel">
          <SignedInMenu
            display={display}
            email={account.email}
            avatarUrl={account.avatar_url}
            onSettings={openSettings}
            onDocs={openDocs}
            onSignOut={signOut}
          />
        </div>
      ) : null}
      <button
        type="button"
        data-testid="account-row"
        aria-expanded={collapsed ? undefined : open}
        title={tooltip || undefined}
        style={rowStyle}
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
        onClick={(event) => {
          // The click that opens must not reach the window, where it would close again.
          event.stopPropagation();
          setOpen((isOpen) => !isOpen);
        }}
      >
        {signedIn ? (
          <>
            <Avatar url={account.avatar_url} initial={display.initial} size={22} />
            {collapsed ? null : (
              <span style={styles.rowName} data-testid="account-name">
                {display.name}
              </span>
            )}
          </>
        ) : (
          <>
            <span style={styles.unknownCircle}>?</span>
            {collapsed ? null : <span data-testid="sign-in-label">Sign In</span>}
          </>
        )}
      </button>
      {showsCard
        ? createPortal(
            <div
              ref={layerRef}
              tabIndex={-1}
              style={styles.layer}
              data-testid="sign-in-layer"
              onKeyDown={(event) => {
                if (event.key === 'Escape') close();
              }}
            >
              <div ref={cardRef} style={styles.card} data-testid="sign-in-card" role="dialog" aria-label="Sign In">
                <SignInPanel onSelect={onSelect} onClose={close} />
              </div>
            </div>,
            document.body,
          )
        : null}
    </div>
  );
}
