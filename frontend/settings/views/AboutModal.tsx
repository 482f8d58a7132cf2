import { type CSSProperties, Fragment, useEffect, useState } from 'react';
import { apiFetch } from '../../shell/apiFetch';
import { apiJson } from '../../shell/apiJson';
import { useAppVersion } from '../../shell/appVersion';
import { openExternalUrl } from '../../shell/openExternalUrl';
import type { AdapterHealth, ServerHealth } from '../../shell/records/serverRecords';
import {
  docsPageUrl,
  licenceAgreementPageUrl,
  makerName,
  privacyPageUrl,
  releaseNotesPageUrl,
  supportPageUrl,
  termsPageUrl,
  webSiteOrigin,
} from '../../shell/serviceOrigins';
import { LogoMark } from '../../shell/sidebar/LogoMark';
import { theme } from '../../shell/theme';
import { cloudModelLabel, formatPlatform, formatUptime, splitAdapters } from './aboutInfo';
import { thrownErrorText } from '../../shell/errorText';
import { ModalFrame } from '../../shell/ui/ModalFrame';

export interface AboutModalProps {
  open: boolean;
  onClose: () => void;
}

const links: ReadonlyArray<readonly [label: string, url: string]> = [
  ['Documentation', docsPageUrl],
  ['Release Notes', releaseNotesPageUrl],
  ['Report Issue', supportPageUrl],
  ['Privacy Policy', privacyPageUrl],
  ['Terms of Service', termsPageUrl],
];

const styles = {
  backdrop: {
    position: 'fixed',
    inset: 0,
    zIndex: 200,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    background: 'rgba(0, 0, 0, 0.6)',
    backdropFilter: 'blur(24px)',
    WebkitBackdropFilter: 'blur(24px)',
    animation: 'kestrune-fade-in 150ms ease-out',
  },
  panel: {
    boxSizing: 'border-box',
    width: 480,
    maxWidth: '100%',
    maxHeight: 'calc(100vh - 80px)',
    overflowY: 'auto',
    padding: '28px 28px 20px',
    background: 'rgba(18, 18, 26, 0.92)',
    border: '1px solid rgba(255, 255, 255, 0.08)',
    borderRadius: 14,
    boxShadow: '0 24px 80px rgba(0, 0, 0, 0.6)',
    fontFamily: theme.fontSans,
    color: theme.text,
    animation: 'kestrune-scale-in 200ms ease-out',
  },
  header: { display: 'flex', flexDirection: 'column', alignItems: 'center', textAlign: 'center', gap: 6 },
  name: { margin: '6px 0 0', fontSize: 22, fontWeight: 700 },
  version: { fontSize: 11, color: theme.textDim, textTransform: 'uppercase', letterSpacing: '0.06em' },
  tagline: { fontSize: 13, fontWeight: 500, color: theme.accent },
  purpose: { margin: 0, maxWidth: 380, fontSize: 12, color: theme.textMuted, lineHeight: 1.6 },
  rule: { height: 1, margin: '18px 0', background: theme.border, border: 'none' },
  warning: {
    marginBottom: 14,
    padding: '10px 12px',
    background: `${theme.warn}14`,
    border: `1px solid ${theme.warn}40`,
    borderRadius: 8,
    fontSize: 12,
    color: theme.text,
    lineHeight: 1.5,
  },
  error: {
    marginBottom: 14,
    padding: '10px 12px',
    background: `${theme.error}14`,
    border: `1px solid ${theme.error}40`,
    borderRadius: 8,
    fontSize: 11,
    fontFamily: theme.fontMono,
    color: theme.error,
    wordBreak: 'break-word',
  },
  heading: {
    margin: '0 0 8px',
    fontSize: 10,
    fontWeight: 600,
    color: theme.textDim,
    textTransform: 'uppercase',
    letterSpacing: '0.08em',
  },
  block: { marginBottom: 16 },
  adapterRow: { display: 'flex', alignItems: 'center', gap: 8, padding: '3px 0' },
  adapterName: { fontSize: 12, fontWeight: 500 },
  adapterVersion: { marginLeft: 'auto', fontSize: 11, fontFamily: theme.fontMono, color: theme.textDim },
  grid: { display: 'grid', gridTemplateColumns: '1fr 1fr', gap: '6px 16px' },
  cloudCell: { display: 'flex', alignItems: 'center', gap: 6, fontSize: 10, whiteSpace: 'nowrap' },
  runtimeCell: { display: 'flex', justifyContent: 'space-between', gap: 8, fontSize: 11 },
  runtimeLabel: { color: theme.textMuted },
  runtimeValue: { fontFamily: theme.fontMono },
  links: { display: 'flex', justifyContent: 'center', flexWrap: 'nowrap', gap: 6, whiteSpace: 'nowrap' },
  separator: { color: theme.textFaint, fontSize: 10.5 },
  footer: { display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 8, fontSize: 11, color: theme.textMuted },
} satisfies Record<string, CSSProperties>;

function Dot({ ok, size }: { ok: boolean; size: number }) {
  return (
    <span
      aria-hidden="true"
      style={{ width: size, height: size, flexShrink: 0, borderRadius: '50%', background: ok ? theme.success : theme.error }}
    />
  );
}

function PageLink({ label, url, size = 10.5 }: { label: string; url: string; size?: number }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      onClick={() => openExternalUrl(url)}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        padding: 0,
        background: 'none',
        border: 'none',
        fontSize: size,
        fontFamily: 'inherit',
        color: hovered ? theme.text : theme.textMuted,
        cursor: 'pointer',
      }}
    >
      {label}
    </button>
  );
}

function adapterVersion(adapter: AdapterHealth): string {
  if (adapter.version) return adapter.version;
  return adapter.available ? 'installed' : 'not found';
}

/** The product, its version and purpose, the agents the sidecar finds, its runtime, the maker's pages. */
export default function AboutModal({ open, onClose }: AboutModalProps) {
  const [localAdapters, setLocalAdapters] = useState<AdapterHealth[]>([]);
  const [cloudAdapters, setCloudAdapters] = useState<AdapterHealth[]>([]);
  const [adaptersLoaded, setAdaptersLoaded] = useState(false);
  const [adapterError, setAdapterError] = useState<string | null>(null);
  const [health, setHealth] = useState<ServerHealth | null>(null);
  const version = useAppVersion();

  useEffect(() => {
    if (!open) return;
    let current = true;
    const loadAdapters = async () => {
      try {
        const answer = await apiJson(await apiFetch('/api/adapters/health'));
        if (!current) return;
        if (!answer.ok) {
          setAdapterError(answer.error);
        } else {
          const { local, cloud } = splitAdapters(answer.data);
          setLocalAdapters(local);
          setCloudAdapters(cloud);
        }
      } catch (error) {
        if (current) setAdapterError(thrownErrorText(error));
      }
      if (current) setAdaptersLoaded(true);
    };
    const loadHealth = async () => {
      try {
        const answer: unknown = await (await apiFetch('/api/health')).json();
        if (current && typeof answer === 'object' && answer !== null) setHealth(answer as ServerHealth);
      } catch {
        // the Runtime block stays out
      }
    };
    void loadAdapters();
    void loadHealth();
    return () => {
      current = false;
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopImmediatePropagation();
      event.stopPropagation();
      onClose();
    };
    window.addEventListener('keydown', closeOnEscape, true);
    return () => window.removeEventListener('keydown', closeOnEscape, true);
  }, [open, onClose]);

  if (!open) return null;
  const noAgentFound =
    adaptersLoaded && adapterError === null && localAdapters.length > 0 && !localAdapters.some((a) => a.available);

  return (
    <ModalFrame
      backdropStyle={styles.backdrop}
      backdrop={{ 'data-modal-open': '' }}
      onOutsideClick={onClose}
      insideClicks="stop"
      panelElement="section"
      panelStyle={styles.panel}
      panel={{ role: 'dialog', 'aria-label': 'About Kestrune', 'data-testid': 'about-modal' }}
    >
      <header style={styles.header}>
        <LogoMark isThinking={false} size={48} halo={false} />
        <h2 style={styles.name}>Kestrune</h2>
        <div style={styles.version}>v{version}</div>
        <div style={styles.tagline}>The Agentic Integrated Overview Environment</div>
        <p style={styles.purpose}>
          Kestrune shifts developers from writers to directors. Orchestrate AI coding agents through a structured
          pipeline with human review gates.
        </p>
      </header>
      <hr style={styles.rule} />

      {noAgentFound && (
        <div style={styles.warning} data-testid="about-no-agents">
          <strong>No agent CLIs detected</strong>
          <div>Install an agent CLI (Claude Code, Codex, or Gemini) then open Settings to configure.</div>
        </div>
      )}
      {adapterError !== null && (
        <div style={styles.error}>Could not load adapter status. {adapterError}</div>
      )}
      {localAdapters.length > 0 && (
        <div style={styles.block}>
          <h3 style={styles.heading}>Installed Adapters</h3>
          {localAdapters.map((adapter) => (
            <div key={adapter.name} style={styles.adapterRow}>
              <Dot ok={adapter.available} size={6} />
              <span style={styles.adapterName}>{adapter.name}</span>
              <span style={styles.adapterVersion}>{adapterVersion(adapter)}</span>
            </div>
          ))}
        </div>
      )}
      {cloudAdapters.length > 0 && (
        <div style={styles.block}>
          <h3 style={styles.heading}>Cloud Models</h3>
          <div style={styles.grid}>
            {cloudAdapters.map((adapter) => (
              <div key={adapter.name} style={styles.cloudCell}>
                <Dot ok={adapter.available} size={5} />
                {cloudModelLabel(adapter.name)}
              </div>
            ))}
          </div>
        </div>
      )}
      {health && (
        <div style={styles.block} data-testid="about-runtime">
          <h3 style={styles.heading}>Runtime</h3>
          <div style={styles.grid}>
            {(
              [
                ['Server', health.version || 'unknown'],
                ['Mode', health.mode || 'local'],
                ['Uptime', formatUptime(health.uptime ?? 0)],
                ['Platform', formatPlatform(health)],
              ] as const
            ).map(([label, value]) => (
              <div key={label} style={styles.runtimeCell}>
                <span style={styles.runtimeLabel}>{label}</span>
                <span style={styles.runtimeValue}>{value}</span>
              </div>
            ))}
          </div>
        </div>
      )}

      <hr style={styles.rule} />
      <nav style={styles.links} aria-label="Kestrune pages">
        {links.map(([label, url], index) => (
          <Fragment key={label}>
            {index > 0 && <span style={styles.separator}>·</span>}
            <PageLink label={label} url={url} />
          </Fragment>
        ))}
      </nav>
      <hr style={styles.rule} />
      <footer style={styles.footer}>
        <LogoMark isThinking={false} size={16} />
        <span>{makerName}</span>
        <span style={styles.separator}>·</span>
        <PageLink label={webSiteOrigin.replace(/^https?:\/\//, '')} url={webSiteOrigin} size={11} />
        <span style={styles.separator}>·</span>
        <PageLink label="License Agreement" url={licenceAgreementPageUrl} size={11} />
      </footer>
    </ModalFrame>
  );
}
