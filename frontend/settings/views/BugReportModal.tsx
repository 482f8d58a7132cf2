import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { apiFetch } from '../../shell/apiFetch';
import { getAppVersion } from '../../shell/appVersion';
import { modKeyLabel } from '../../shell/displayHelpers';
import { isInsideHost } from '../../shell/hostBridge';
import { useServerStore } from '../../shell/serverStore';
import { theme } from '../../shell/theme';
import {
  type BugCategory,
  bugCategories,
  buildDiagnostics,
  type Diagnostics,
  type DiagnosticsAnswer,
  detectClientPlatform,
  diagnosticsLines,
  isImageDataUrl,
  localReportFileName,
  webGlRendererName,
} from './bugReport';
import { responseErrorText } from '../../shell/errorText';
import { ModalFrame } from '../../shell/ui/ModalFrame';

export interface BugReportModalProps {
  open: boolean;
  onClose: () => void;
}

const resetAfterCloseMs = 300;
const focusAfterOpenMs = 100;
const localExportId = 'local-export';

const styles = {
  backdrop: {
    position: 'fixed',
    inset: 0,
    zIndex: 10000,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    background: 'rgba(0, 0, 0, 0.7)',
    backdropFilter: 'blur(4px)',
    WebkitBackdropFilter: 'blur(4px)',
    animation: 'kestrune-fade-in 150ms ease-out',
  },
  panel: {
    boxSizing: 'border-box',
    width: 520,
    maxWidth: '100%',
    maxHeight: '85vh',
    overflowY: 'auto',
    background: theme.surface,
    border: `1px solid ${theme.border}`,
    borderRadius: 12,
    boxShadow: '0 24px 80px rgba(0, 0, 0, 0.6)',
    color: theme.text,
    fontFamily: theme.fontSans,
    animation: 'kestrune-scale-in 200ms ease-out',
  },
  header: {
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'space-between',
    padding: '16px 20px',
    borderBottom: `1px solid ${theme.border}`,
  },
  title: { margin: 0, fontSize: 15, fontWeight: 600 },
  close: { background: 'none', border: 'none', color: theme.textMuted, fontSize: 16, cursor: 'pointer' },
  body: { padding: '16px 20px 20px', display: 'flex', flexDirection: 'column', gap: 16 },
  label: {
    display: 'block',
    marginBottom: 6,
    fontSize: 10,
    fontWeight: 600,
    color: theme.textMuted,
    letterSpacing: '0.05em',
  },
  categories: { display: 'flex', gap: 6, flexWrap: 'wrap' },
  category: { padding: '6px 10px', borderRadius: 6, fontSize: 12, background: 'transparent', cursor: 'pointer' },
  textarea: {
    boxSizing: 'border-box',
    width: '100%',
    minHeight: 120,
    padding: '8px 10px',
    resize: 'vertical',
    background: theme.bg,
    color: theme.text,
    border: `1px solid ${theme.border}`,
    borderRadius: 8,
    fontSize: 13,
    fontFamily: 'inherit',
    outline: 'none',
  },
  input: {
    boxSizing: 'border-box',
    width: '100%',
    padding: '8px 10px',
    background: theme.bg,
    color: theme.text,
    border: `1px solid ${theme.border}`,
    borderRadius: 8,
    fontSize: 13,
    fontFamily: 'inherit',
    outline: 'none',
  },
  pasteBox: {
    padding: '16px 12px',
    border: `1px dashed ${theme.border}`,
    borderRadius: 8,
    fontSize: 12,
    color: theme.textDim,
    textAlign: 'center',
  },
  preview: { position: 'relative' },
  previewImage: { display: 'block', width: '100%', maxHeight: 200, objectFit: 'contain', borderRadius: 8 },
  remove: {
    position: 'absolute',
    top: 6,
    right: 6,
    padding: '2px 8px',
    background: 'rgba(0, 0, 0, 0.7)',
    color: theme.text,
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    fontSize: 11,
    cursor: 'pointer',
  },
  detailsToggle: {
    display: 'flex',
    alignItems: 'center',
    gap: 6,
    padding: 0,
    background: 'none',
    border: 'none',
    color: theme.textMuted,
    fontSize: 12,
    cursor: 'pointer',
  },
  details: {
    marginTop: 8,
    maxHeight: 200,
    overflowY: 'auto',
    padding: '10px 12px',
    background: theme.bg,
    border: `1px solid ${theme.border}`,
    borderRadius: 8,
    fontFamily: theme.fontMono,
    fontSize: 11,
    lineHeight: 1.7,
    color: theme.textMuted,
  },
  redactionNote: { marginTop: 6, fontSize: 10, color: theme.textDim },
  error: {
    padding: '8px 12px',
    background: `${theme.error}14`,
    border: `1px solid ${theme.error}40`,
    borderRadius: 8,
    fontSize: 12,
    color: theme.error,
  },
  actions: { display: 'flex', justifyContent: 'flex-end', gap: 8 },
  cancel: {
    padding: '8px 14px',
    background: 'transparent',
    color: theme.textMuted,
    border: `1px solid ${theme.border}`,
    borderRadius: 8,
    fontSize: 12,
    cursor: 'pointer',
  },
  submit: { padding: '8px 16px', border: 'none', borderRadius: 8, fontSize: 12, fontWeight: 600, color: theme.bg },
  success: { padding: '32px 20px', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 10 },
  badge: {
    width: 48,
    height: 48,
    borderRadius: '50%',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    fontSize: 22,
    color: theme.success,
    background: `${theme.success}1A`,
    border: `1px solid ${theme.success}55`,
  },
  successTitle: { fontSize: 15, fontWeight: 600 },
  successLine: { fontSize: 12, color: theme.textMuted, fontFamily: theme.fontMono },
  thanks: { fontSize: 12, color: theme.textMuted },
} satisfies Record<string, CSSProperties>;

/** The facts of this page and machine, with the sidecar's own when it answers. */
async function collectDiagnostics(): Promise<Diagnostics> {
  const store = useServerStore.getState();
  const navigatorWithArch = navigator as Navigator & { userAgentData?: { architecture?: string } };
  const snapshot = {
    server: store.server,
    adapters: store.adapters,
    consecutiveFailures: store.consecutiveFailures,
    appVersion: getAppVersion(),
    detected: detectClientPlatform({
      userAgent: navigator.userAgent,
      reportedArch: navigatorWithArch.userAgentData?.architecture,
      rendererName: webGlRendererName,
    }),
    title: document.title,
    screen: { width: window.screen.width, height: window.screen.height, pixelRatio: window.devicePixelRatio },
    userAgent: navigator.userAgent,
    now: new Date(),
  };
  let answer: DiagnosticsAnswer | null = null;
  try {
    const response = await apiFetch('/api/diagnostics');
    if (response.ok) answer = (await response.json()) as DiagnosticsAnswer;
  } catch {
    answer = null;
  }
  return buildDiagnostics(answer, { ...snapshot, now: new Date() });
}

/** Inside the host an unreachable sidecar is not a rejection but a 503, or a 500 whose body is not JSON. */
async function hostCouldNotConnect(response: Response): Promise<boolean> {
  if (!isInsideHost()) return false;
  if (response.status === 503) return true;
  if (response.status !== 500) return false;
  try {
    JSON.parse(await response.clone().text());
    return false;
  } catch {
    return true;
  }
}

function saveLocalReport(report: {
  category: BugCategory;
  description: string;
  diagnostics: Diagnostics | null;
  email: string | null;
}) {
  const text = JSON.stringify({ ...report, createdAt: new Date().toISOString() }, null, 2);
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = localReportFileName(Date.now());
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

/** Reads the first image on the clipboard; anything but PNG, JPEG, WebP or GIF is dropped. */
function takePastedImage(event: ClipboardEvent, take: (dataUrl: string) => void) {
  const items = event.clipboardData?.items;
  if (!items) return;
  for (const item of Array.from(items)) {
    if (!item.type.startsWith('image/')) continue;
    event.preventDefault();
    event.stopPropagation();
    const file = item.getAsFile();
    if (!file) return;
    const reader = new FileReader();
    reader.onload = () => {
      if (typeof reader.result === 'string' && isImageDataUrl(reader.result)) take(reader.result);
    };
    reader.readAsDataURL(file);
    return;
  }
}

export default function BugReportModal({ open, onClose }: BugReportModalProps) {
  const [category, setCategory] = useState<BugCategory>('bug');
  const [description, setDescription] = useState('');
  const [email, setEmail] = useState('');
  const [screenshot, setScreenshot] = useState<string | null>(null);
  const [diagnostics, setDiagnostics] = useState<Diagnostics | null>(null);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [submitted, setSubmitted] = useState(false);
  const [submitError, setSubmitError] = useState<string | null>(null);
  const [resultId, setResultId] = useState<string | null>(null);
  const [focused, setFocused] = useState<'description' | 'email' | null>(null);
  const descriptionRef = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (!open) {
      const reset = setTimeout(() => {
        setCategory('bug');
        setDescription('');
        setEmail('');
        setScreenshot(null);
        setDetailsOpen(false);
        setSubmitError(null);
        setResultId(null);
        setSubmitted(false);
      }, resetAfterCloseMs);
      return () => clearTimeout(reset);
    }
    let current = true;
    void collectDiagnostics().then((built) => {
      if (current) setDiagnostics(built);
    });
    const focus = setTimeout(() => descriptionRef.current?.focus(), focusAfterOpenMs);
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopImmediatePropagation();
      event.stopPropagation();
      onClose();
    };
    const paste = (event: ClipboardEvent) => takePastedImage(event, setScreenshot);
    window.addEventListener('keydown', closeOnEscape, true);
    window.addEventListener('paste', paste, true);
    return () => {
      current = false;
      clearTimeout(focus);
      window.removeEventListener('keydown', closeOnEscape, true);
      window.removeEventListener('paste', paste, true);
    };
  }, [open, onClose]);

  if (!open) return null;

  const blank = description.trim() === '';
  const chosen = bugCategories.find((entry) => entry.value === category) ?? bugCategories[0];

  const submitReport = async () => {
    if (blank) {
      setSubmitError('Please describe the issue');
      return;
    }
    setSubmitting(true);
    setSubmitError(null);
    const trimmedEmail = email.trim() === '' ? null : email.trim();
    const saveLocally = () => {
      setSubmitError('Could not connect to server. Report saved locally.');
      saveLocalReport({ category, description, diagnostics, email: trimmedEmail });
      setResultId(localExportId);
      setSubmitted(true);
    };
    try {
      const response = await apiFetch('/api/bug-report', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          category,
          description: description.trim(),
          diagnostics,
          screenshotDataUrl: screenshot,
          email: trimmedEmail,
        }),
      });
      if (response.ok) {
        const answer = (await response.json()) as { remoteId?: string; id?: string };
        setResultId(answer.remoteId ?? answer.id ?? null);
        setSubmitted(true);
      } else if (await hostCouldNotConnect(response)) {
        saveLocally();
      } else {
        setSubmitError(await responseErrorText(response, 'Submission failed'));
      }
    } catch {
      saveLocally();
    } finally {
      setSubmitting(false);
    }
  };

  const fieldBorder = (field: 'description' | 'email') => (focused === field ? theme.accent : theme.border);

  const form = (
    <div style={styles.body}>
      <div>
        <span style={styles.label}>TYPE</span>
        <div style={styles.categories}>
          {bugCategories.map((entry) => {
            const selected = entry.value === category;
            return (
              <button
                key={entry.value}
                type="button"
                aria-pressed={selected}
                onClick={() => setCategory(entry.value)}
                style={{
                  ...styles.category,
                  border: `1px solid ${selected ? theme.accent : theme.border}`,
                  color: selected ? theme.accent : theme.textMuted,
                  background: selected ? `${theme.accent}15` : 'transparent',
                }}
              >
                {entry.label}
              </button>
            );
          })}
        </div>
      </div>
      <label>
        <span style={styles.label}>DESCRIPTION</span>
        <textarea
          ref={descriptionRef}
          value={description}
          placeholder={chosen?.placeholder}
          onChange={(event) => setDescription(event.target.value)}
          onFocus={() => setFocused('description')}
          onBlur={() => setFocused(null)}
          style={{ ...styles.textarea, borderColor: fieldBorder('description') }}
        />
      </label>
      <div>
        <span style={styles.label}>SCREENSHOT (optional)</span>
        {screenshot ? (
          <div style={styles.preview}>
            <img src={screenshot} alt="Screenshot to attach" style={styles.previewImage} />
            <button type="button" style={styles.remove} onClick={() => setScreenshot(null)}>
              remove
            </button>
          </div>
        ) : (
          <div style={styles.pasteBox}>Paste a screenshot ({modKeyLabel}+V) or drag and drop an image</div>
        )}
      </div>
      <label>
        <span style={styles.label}>EMAIL (optional, for follow-up)</span>
        <input
          type="email"
          value={email}
          placeholder="you@example.com"
          onChange={(event) => setEmail(event.target.value)}
          onFocus={() => setFocused('email')}
          onBlur={() => setFocused(null)}
          style={{ ...styles.input, borderColor: fieldBorder('email') }}
        />
      </label>
      <div>
        <button type="button" style={styles.detailsToggle} onClick={() => setDetailsOpen((shown) => !shown)}>
          <span
            aria-hidden="true"
            style={{ display: 'inline-block', fontSize: 9, transform: detailsOpen ? 'rotate(90deg)' : 'none' }}
          >
            ▶
          </span>
          What will be included
        </button>
        {detailsOpen && diagnostics && (
          <div style={styles.details} data-testid="bug-report-diagnostics">
            {diagnosticsLines(diagnostics).map((line) => (
              <div key={line}>{line}</div>
            ))}
            <div style={styles.redactionNote}>
              File paths are automatically redacted. No tokens or secrets are included.
            </div>
          </div>
        )}
      </div>
      {submitError !== null && <div style={styles.error}>{submitError}</div>}
      <div style={styles.actions}>
        <button type="button" style={styles.cancel} onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          disabled={submitting || blank}
          onClick={() => void submitReport()}
          style={{
            ...styles.submit,
            background: submitting || blank ? theme.textDim : theme.accent,
            cursor: submitting || blank ? 'default' : 'pointer',
          }}
        >
          {submitting ? 'Submitting...' : 'Submit Report'}
        </button>
      </div>
    </div>
  );

  const success = (
    <div style={styles.success} data-testid="bug-report-success">
      <div style={styles.badge}>✓</div>
      <div style={styles.successTitle}>Report submitted</div>
      <div style={styles.successLine}>{resultId === localExportId ? 'Saved as a local file' : `ID: ${resultId}`}</div>
      <div style={styles.thanks}>Thank you for helping improve Kestrune.</div>
      <button type="button" style={styles.cancel} onClick={onClose}>
        Close
      </button>
    </div>
  );

  return createPortal(
    <ModalFrame
      backdropStyle={styles.backdrop}
      backdrop={{ 'data-modal-open': '' }}
      onOutsideClick={onClose}
      insideClicks="bubble"
      panelElement="section"
      panelStyle={styles.panel}
      panel={{ role: 'dialog', 'aria-label': 'Report an Issue', 'data-testid': 'bug-report-modal' }}
    >
      <header style={styles.header}>
        <h2 style={styles.title}>Report an Issue</h2>
        <button type="button" aria-label="Close" style={styles.close} onClick={onClose}>
          x
        </button>
      </header>
      {submitted ? success : form}
    </ModalFrame>,
    document.body,
  );
}
