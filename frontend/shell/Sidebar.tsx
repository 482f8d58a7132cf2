import { type CSSProperties, type ReactNode, useState } from 'react';
import { AccountMenu } from './AccountMenu';
import { useAppVersion } from './appVersion';
import { isApplePlatform, modKeyLabel } from './displayHelpers';
import { dragRegionAttribute } from './hostContract';
import { useMissionStore } from './missionStore';
import { commandPaletteEvent } from './pageEvents';
import { securityGateTone } from './records/pipelineRecords';
import { useRunStore } from './runStore';
import { LogoMark } from './sidebar/LogoMark';
import { aboutItem, type NavItem, navItems } from './sidebar/navItems';
import { useSecurityGate } from './sidebar/useSecurityGate';
import { theme } from './theme';
import { useUIStore } from './uiStore';

export interface SidebarProps {
  /** App's current view id; "goal:<id>" on a goal page. */
  currentView: string;
  onSelect: (view: string) => void;
  onAbout: () => void;
  collapsed: boolean;
  onToggleCollapse: () => void;
  /** The drawer of narrow windows is slid in. */
  mobileOpen: boolean;
}

const expandedWidth = 240;
const collapsedWidth = 72;
const goalViewPrefix = 'goal:';

const styles = {
  header: {
    height: 44,
    flexShrink: 0,
    display: 'flex',
    alignItems: 'center',
    gap: 10,
    padding: '0 16px',
    boxSizing: 'border-box',
    userSelect: 'none',
  },
  brand: { display: 'flex', flexDirection: 'column', minWidth: 0, lineHeight: 1.2 },
  productName: {
    fontFamily: theme.fontMono,
    fontSize: 12,
    fontWeight: 600,
    letterSpacing: '0.12em',
    textTransform: 'uppercase',
    color: theme.text,
  },
  version: { fontFamily: theme.fontMono, fontSize: 9, color: theme.accent },
  entry: {
    flexShrink: 0,
    display: 'flex',
    alignItems: 'center',
    gap: 8,
    margin: '2px 10px',
    padding: '7px 10px',
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    background: theme.bgSubtle,
    fontFamily: theme.fontSans,
    fontSize: 12,
    cursor: 'pointer',
    textAlign: 'left',
  },
  entryHint: { marginLeft: 'auto', fontFamily: theme.fontMono, fontSize: 10, color: theme.textDim },
  heading: {
    flexShrink: 0,
    minHeight: 14,
    padding: '14px 20px 6px',
    fontFamily: theme.fontMono,
    fontSize: 9,
    letterSpacing: '0.1em',
    textTransform: 'uppercase',
    color: theme.textDim,
  },
  // The column scrolls when its entries do not fit; none of them is squeezed.
  list: { flexShrink: 0, display: 'flex', flexDirection: 'column' },
  row: {
    position: 'relative',
    display: 'flex',
    alignItems: 'center',
    gap: 10,
    margin: '1px 8px',
    padding: '6px 10px',
    border: 'none',
    borderRadius: 6,
    fontFamily: theme.fontSans,
    fontSize: 13,
    textAlign: 'left',
    cursor: 'pointer',
    transition: `background 120ms ${theme.easeDefault}, color 120ms ${theme.easeDefault}`,
  },
  icon: {
    flexShrink: 0,
    width: 22,
    height: 22,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    borderRadius: 4,
    fontFamily: theme.fontMono,
    fontSize: 9,
    fontWeight: 600,
  },
  activeBar: {
    position: 'absolute',
    left: -8,
    top: 6,
    bottom: 6,
    width: 3,
    borderRadius: '0 2px 2px 0',
    background: theme.accent,
  },
  divider: { flexShrink: 0, height: 1, margin: '8px 12px', background: theme.border },
} satisfies Record<string, CSSProperties>;

interface RowLook {
  active: boolean;
  hovered: boolean;
  collapsed: boolean;
}

function rowStyle({ active, hovered, collapsed }: RowLook): CSSProperties {
  return {
    ...styles.row,
    justifyContent: collapsed ? 'center' : 'flex-start',
    background: active ? theme.surface : hovered ? theme.surfaceHover : 'transparent',
    color: active ? theme.accent : hovered ? theme.text : theme.textMuted,
  };
}

function iconStyle(active: boolean): CSSProperties {
  return active
    ? { ...styles.icon, background: theme.accentDim, color: theme.accent }
    : { ...styles.icon, background: theme.bgSubtle, border: `1px solid ${theme.border}` };
}

function GateDot({ gate, collapsed }: { gate: string; collapsed: boolean }) {
  const size = collapsed ? 5 : 6;
  const placement: CSSProperties = collapsed ? { position: 'absolute', top: 4, right: 6 } : { marginLeft: -4 };
  return (
    <span
      data-testid="security-gate-dot"
      data-gate={gate}
      style={{
        ...placement,
        width: size,
        height: size,
        flexShrink: 0,
        borderRadius: '50%',
        background: theme[securityGateTone(gate)],
      }}
    />
  );
}

interface NavRowProps {
  item: NavItem;
  active: boolean;
  collapsed: boolean;
  onClick: () => void;
  testId: string;
  children?: ReactNode;
}

function NavRow({ item, active, collapsed, onClick, testId, children }: NavRowProps) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      data-testid={testId}
      aria-label={item.label}
      aria-current={active ? 'page' : undefined}
      title={collapsed ? item.label : undefined}
      style={rowStyle({ active, hovered, collapsed })}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onClick={onClick}
    >
      {active && !collapsed ? <span style={styles.activeBar} /> : null}
      <span style={iconStyle(active)}>{item.icon}</span>
      {collapsed ? null : <span>{item.label}</span>}
      {children}
    </button>
  );
}

function CollapseRow({ collapsed, onClick }: { collapsed: boolean; onClick: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      data-testid="sidebar-collapse"
      style={rowStyle({ active: false, hovered, collapsed })}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onClick={onClick}
    >
      <span style={{ ...styles.icon, fontSize: 13 }}>{collapsed ? '»' : '«'}</span>
      {collapsed ? null : <span>Collapse</span>}
    </button>
  );
}

/** The left-hand column: logo, search and mission entries, the views, the account, About and the collapse switch. */
export function Sidebar({ currentView, onSelect, onAbout, collapsed, onToggleCollapse, mobileOpen }: SidebarProps) {
  const agentsThinking = useRunStore((state) => state.runs.some((run) => run.status === 'running'));
  const openBar = useMissionStore((state) => state.openBar);
  const activeProjectId = useUIStore((state) => state.activeProjectId);
  const gate = useSecurityGate(activeProjectId);
  const onGoalPage = currentView.startsWith(goalViewPrefix);
  const version = useAppVersion();

  const width = collapsed ? collapsedWidth : expandedWidth;
  const rootStyle: CSSProperties = {
    width,
    minWidth: width,
    height: '100%',
    flexShrink: 0,
    boxSizing: 'border-box',
    display: 'flex',
    flexDirection: 'column',
    overflowX: 'hidden',
    overflowY: 'auto',
    paddingTop: isApplePlatform(typeof navigator === 'undefined' ? undefined : navigator) ? 32 : 0,
    background: theme.bg,
    borderRight: `1px solid ${theme.border}`,
    color: theme.text,
    transition: `width 200ms ${theme.easeDefault}, min-width 200ms ${theme.easeDefault}`,
  };
  const entryStyle: CSSProperties = { ...styles.entry, justifyContent: collapsed ? 'center' : 'flex-start' };

  return (
    <aside data-testid="sidebar" className={mobileOpen ? 'kestrune-sidebar mobile-open' : 'kestrune-sidebar'} style={rootStyle}>
      <div
        style={{ ...styles.header, justifyContent: collapsed ? 'center' : 'flex-start' }}
        {...{ [dragRegionAttribute]: '' }}
      >
        <LogoMark isThinking={agentsThinking} size={28} />
        {collapsed ? null : (
          <div style={styles.brand}>
            <span style={styles.productName}>Kestrune</span>
            <span style={styles.version} data-testid="sidebar-version">
              v{version}
            </span>
          </div>
        )}
      </div>

      <button
        type="button"
        data-testid="sidebar-search"
        aria-label="Search"
        style={{ ...entryStyle, color: theme.textMuted }}
        onClick={() => window.dispatchEvent(new CustomEvent(commandPaletteEvent))}
      >
        {collapsed ? (
          'K'
        ) : (
          <>
            <span>Search</span>
            <span style={styles.entryHint}>{modKeyLabel}+K</span>
          </>
        )}
      </button>
      <button
        type="button"
        data-testid="sidebar-mission"
        aria-label="Mission"
        style={{ ...entryStyle, color: theme.accent }}
        onClick={openBar}
      >
        {collapsed ? (
          'M'
        ) : (
          <>
            <span>Mission</span>
            <span style={styles.entryHint}>{modKeyLabel}+M</span>
          </>
        )}
      </button>

      <div style={styles.heading}>{collapsed ? '' : 'Navigation'}</div>
      <nav style={styles.list} aria-label="Navigation">
        {onGoalPage ? (
          <div data-testid="nav-goal-detail" style={{ ...rowStyle({ active: true, hovered: false, collapsed }), cursor: 'default' }}>
            {collapsed ? null : <span style={styles.activeBar} />}
            <span style={iconStyle(true)}>G</span>
            {collapsed ? null : <span>Goal Detail</span>}
          </div>
        ) : null}
        {navItems.map((item) => (
          <NavRow
            key={item.id}
            item={item}
            testId={`nav-${item.id}`}
            active={item.id === currentView}
            collapsed={collapsed}
            onClick={() => onSelect(item.id)}
          >
            {item.id === 'security' && gate !== null ? <GateDot gate={gate} collapsed={collapsed} /> : null}
          </NavRow>
        ))}
      </nav>

      <div style={{ flex: 1 }} />
      <AccountMenu collapsed={collapsed} onSelect={onSelect} />
      <div style={styles.divider} />
      <div style={{ ...styles.list, paddingBottom: 10 }}>
        <NavRow item={aboutItem} testId="nav-about" active={false} collapsed={collapsed} onClick={onAbout} />
        <CollapseRow collapsed={collapsed} onClick={onToggleCollapse} />
      </div>
    </aside>
  );
}
