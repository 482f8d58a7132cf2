// The "New Goal" sheet: one sentence, an agent and optionally a swarm, launched from anywhere.
// A refused launch says why under the prompt and keeps it; attached pictures go with the launch.
import { useEffect, useRef, useState } from 'react';
import { apiFetch } from '../shell/apiFetch';
import { pathSegment } from '../shell/apiPath';
import { adapterColor } from '../shell/displayHelpers';
import { postWithImages } from '../shell/postWithImages';
import { asRecord, text } from '../shell/records/fields';
import { theme } from '../shell/theme';
import { ImageAttachIcon, ImageThumbnailStrip, useImageAttachments } from './imageAttachments';
import { answerErrorText } from '../shell/errorText';
import { ModalFrame } from '../shell/ui/ModalFrame';

export interface QuickLaunchModalProps {
  open: boolean;
  onClose: () => void;
  projectId: string | null;
  projectName: string | null;
}

interface QuickLaunchSuggestion {
  label: string;
  prompt: string;
}

export const closeAfterLaunchMs = 1500;
export const focusDelayMs = 50;
const mostAdapterChips = 5;
const launchColor = '#6C63FF';
export const launchFailureText = 'Failed to create goal';

async function readJson(path: string): Promise<Record<string, unknown> | null> {
  const response = await apiFetch(path);
  if (!response.ok) return null;
  return asRecord(await response.json());
}

function readSuggestions(answer: Record<string, unknown>): QuickLaunchSuggestion[] {
  const list = Array.isArray(answer.suggestions) ? answer.suggestions : [];
  return list.flatMap((entry) => {
    const record = asRecord(entry);
    const label = record && text(record, 'label');
    const prompt = record ? text(record, 'prompt') : undefined;
    return label && prompt ? [{ label, prompt }] : [];
  });
}

export default function QuickLaunchModal({ open, onClose, projectId, projectName }: QuickLaunchModalProps) {
  const [prompt, setPrompt] = useState('');
  const [result, setResult] = useState<Record<string, unknown> | null>(null);
  const [launching, setLaunching] = useState(false);
  const [failure, setFailure] = useState('');
  const [adapter, setAdapter] = useState('claude');
  const [adapters, setAdapters] = useState<string[]>([]);
  const [suggestions, setSuggestions] = useState<QuickLaunchSuggestion[]>([]);
  const [swarm, setSwarm] = useState(false);
  const [visionAvailable, setVisionAvailable] = useState(false);
  const attachments = useImageAttachments();
  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  // Reset while rendering the opening frame, not in an effect after it: otherwise the reopened
  // sheet is painted once with the previous launch's text.
  const [shownOpen, setShownOpen] = useState(open);
  if (open !== shownOpen) {
    setShownOpen(open);
    if (open) {
      setPrompt('');
      setResult(null);
      setLaunching(false);
      setFailure('');
    }
  }

  useEffect(() => {
    if (!open) return;
    const focus = setTimeout(() => inputRef.current?.focus(), focusDelayMs);
    const query = projectId ? `?${new URLSearchParams({ projectId })}` : '';
    // Background reads: a failure leaves what an earlier opening found.
    void readJson(`/api/quick-launch/suggestions${query}`)
      .then((answer) => answer && setSuggestions(readSuggestions(answer)))
      .catch(() => undefined);
    void readJson('/api/adapters/available')
      .then((answer) => {
        const available = answer?.available;
        if (!Array.isArray(available) || available.length === 0) return;
        const names = available.filter((name): name is string => typeof name === 'string');
        if (names.length === 0) return;
        setAdapters(names);
        setAdapter((chosen) => (names.includes(chosen) ? chosen : names[0]!));
      })
      .catch(() => undefined);
    void readJson('/api/adapters/vision')
      .then((answer) => answer && setVisionAvailable(Boolean(answer.visionAvailable)))
      .catch(() => undefined);
    return () => clearTimeout(focus);
  }, [open, projectId]);

  if (!open) return null;

  const trimmed = prompt.trim();
  const canLaunch = trimmed !== '' && !launching;

  const launch = async () => {
    if (!canLaunch) return;
    setLaunching(true);
    setFailure('');
    const payload = { projectId: projectId ?? null, prompt: trimmed, adapter };
    const images = attachments.images.map((image) => image.data);
    try {
      const response =
        images.length > 0
          ? await postWithImages({ path: '/api/quick-launch', payload, images })
          : await apiFetch('/api/quick-launch', {
              method: 'POST',
              headers: { 'Content-Type': 'application/json' },
              body: JSON.stringify(payload),
            });
      let answer: Record<string, unknown> | null = null;
      try {
        answer = asRecord(await response.json());
      } catch {
        answer = null;
      }
      if (!response.ok || !answer) {
        setFailure(answerErrorText(answer, launchFailureText));
        return;
      }
      setResult(answer);
      if (images.length > 0) attachments.clearImages();
      const goalId = text(answer, 'goalId');
      if (swarm && goalId) {
        void apiFetch(`/api/goals/${pathSegment(goalId)}/swarm`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ maxAgents: 3, partitionStrategy: 'auto' }),
        }).catch(() => undefined);
      }
      // The timer belongs to the launch: it closes the sheet even if it was reopened meanwhile.
      setTimeout(() => onCloseRef.current(), closeAfterLaunchMs);
    } catch {
      setFailure(launchFailureText);
    } finally {
      setLaunching(false);
    }
  };

  const imageEvents = visionAvailable
    ? {
        onPaste: (event: React.ClipboardEvent) => void attachments.handlePaste(event.nativeEvent),
        onDragOver: (event: React.DragEvent) => attachments.handleDragOver(event.nativeEvent),
        onDrop: (event: React.DragEvent) => attachments.handleDrop(event.nativeEvent),
      }
    : {};
  const hasImages = attachments.images.length > 0;

  return (
    <ModalFrame
      backdropStyle={{
        position: 'fixed',
        inset: 0,
        zIndex: 200,
        background: 'rgba(0,0,0,0.45)',
        backdropFilter: 'blur(8px)',
      }}
      backdrop={{ 'data-testid': 'quick-launch-modal', 'data-modal-open': '' }}
      onOutsideClick={onClose}
      insideClicks="stop"
      panelStyle={{
        position: 'absolute',
        top: 38,
        left: 0,
        right: 0,
        background: theme.bgSubtle,
        borderBottom: `1px solid ${theme.border}`,
        boxShadow: '0 10px 40px rgba(0,0,0,0.5)',
        animation: 'missionSlideDown 300ms cubic-bezier(0.23, 1, 0.32, 1)',
        padding: '14px 20px',
        fontFamily: theme.fontSans,
        color: theme.text,
        boxSizing: 'border-box',
      }}
      panel={{ role: 'dialog', 'aria-label': 'New Goal' }}
    >
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 10 }}>
        <span style={{ fontSize: 14, fontWeight: 600 }}>New Goal</span>
        <button
          type="button"
          aria-label="Close"
          onClick={onClose}
          style={{
            background: 'none',
            border: 'none',
            cursor: 'pointer',
            fontFamily: theme.fontMono,
            color: theme.textDim,
            fontSize: 14,
          }}
        >
          x
        </button>
      </div>
      <div style={{ position: 'relative' }} {...imageEvents}>
        <textarea
          ref={inputRef}
          data-testid="quick-launch-input"
          rows={2}
          value={prompt}
          placeholder={
            projectName
              ? `Describe a new goal for ${projectName}...`
              : 'Describe a new goal... (Enter to create)'
          }
          onChange={(event) => {
            setPrompt(event.target.value);
            setFailure('');
          }}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.shiftKey) {
              event.preventDefault();
              void launch();
            } else if (event.key === 'Escape') onClose();
          }}
          style={{
            width: '100%',
            boxSizing: 'border-box',
            resize: 'vertical',
            minHeight: 48,
            fontSize: 14,
            fontFamily: theme.fontSans,
            background: theme.bgSubtle,
            color: theme.text,
            border: `1px solid ${theme.border}`,
            borderRadius: 8,
            padding: visionAvailable ? '10px 36px 10px 12px' : '10px 12px',
            caretColor: launchColor,
            outline: 'none',
          }}
        />
        {visionAvailable && (
          <button
            type="button"
            title="Attach image"
            data-testid="quick-launch-attach-image-btn"
            onClick={(event) => {
              event.stopPropagation();
              attachments.openFilePicker();
            }}
            onMouseEnter={(event) => (event.currentTarget.style.opacity = '0.6')}
            onMouseLeave={(event) => (event.currentTarget.style.opacity = hasImages ? '0.8' : '0.3')}
            style={{
              position: 'absolute',
              right: 8,
              bottom: 10,
              background: 'none',
              border: 'none',
              padding: 2,
              cursor: 'pointer',
              opacity: hasImages ? 0.8 : 0.3,
              color: hasImages ? theme.accent : theme.textDim,
            }}
          >
            <ImageAttachIcon active={hasImages} />
          </button>
        )}
      </div>
      <ImageThumbnailStrip images={attachments.thumbnails} onRemove={attachments.removeImage} />
      {failure && (
        <div role="alert" data-testid="quick-launch-error" style={{ marginTop: 6, fontSize: 12, color: theme.error }}>
          {failure}
        </div>
      )}
      {trimmed === '' && suggestions.length > 0 && (
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6, marginTop: 10 }}>
          {suggestions.map((suggestion) => (
            <button
              type="button"
              key={suggestion.label}
              data-testid="quick-launch-suggestion"
              onClick={() => setPrompt(suggestion.prompt)}
              onMouseEnter={(event) => {
                event.currentTarget.style.color = theme.text;
                event.currentTarget.style.borderColor = theme.borderHover;
                event.currentTarget.style.background = 'rgba(255,255,255,0.06)';
              }}
              onMouseLeave={(event) => {
                event.currentTarget.style.color = theme.textMuted;
                event.currentTarget.style.borderColor = theme.border;
                event.currentTarget.style.background = 'rgba(255,255,255,0.02)';
              }}
              style={{
                fontSize: 11,
                color: theme.textMuted,
                background: 'rgba(255,255,255,0.02)',
                border: `1px solid ${theme.border}`,
                borderRadius: 12,
                padding: '4px 10px',
                cursor: 'pointer',
              }}
            >
              {suggestion.label}
            </button>
          ))}
        </div>
      )}
      {adapters.length > 0 && (
        <div style={{ display: 'flex', gap: 6, marginTop: 10 }}>
          {adapters.slice(0, mostAdapterChips).map((name) => {
            const chosen = name === adapter;
            const color = adapterColor(name);
            return (
              <button
                type="button"
                key={name}
                data-testid={`quick-launch-adapter-${name}`}
                aria-pressed={chosen}
                onClick={() => setAdapter(name)}
                style={{
                  fontSize: 11,
                  fontWeight: chosen ? 700 : 400,
                  color: chosen ? color : theme.textDim,
                  background: chosen ? `${color}15` : 'rgba(255,255,255,0.02)',
                  border: `1px solid ${chosen ? color : theme.border}`,
                  borderRadius: 6,
                  padding: '4px 10px',
                  cursor: 'pointer',
                }}
              >
                {name}
              </button>
            );
          })}
        </div>
      )}
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 10,
          marginTop: 12,
          paddingTop: 10,
          borderTop: `1px solid ${theme.border}`,
        }}
      >
        <button
          type="button"
          data-testid="quicklaunch-swarm-toggle"
          title="Deploy as swarm (parallel multi-agent)"
          aria-pressed={swarm}
          onClick={() => setSwarm((on) => !on)}
          style={{
            fontSize: 10,
            fontFamily: theme.fontMono,
            fontWeight: swarm ? 700 : 400,
            color: swarm ? theme.claude : theme.textDim,
            background: swarm ? `${theme.claude}15` : 'transparent',
            border: `1px solid ${swarm ? `${theme.claude}60` : theme.border}`,
            borderRadius: 6,
            padding: '4px 10px',
            cursor: 'pointer',
          }}
        >
          Swarm
        </button>
        <span style={{ flex: 1 }} />
        <span
          style={{
            fontSize: 10,
            fontFamily: theme.fontMono,
            color: theme.textDim,
            background: 'rgba(255,255,255,0.04)',
            borderRadius: 4,
            padding: '2px 6px',
          }}
        >
          Enter
        </span>
        {result ? (
          <span style={{ fontSize: 12, color: theme.success }}>Kestruneed</span>
        ) : (
          <button
            type="button"
            data-testid="quick-launch-create"
            disabled={!canLaunch}
            onClick={() => void launch()}
            style={{
              fontSize: 12,
              fontWeight: 600,
              borderRadius: 8,
              padding: '7px 14px',
              border: 'none',
              cursor: canLaunch ? 'pointer' : 'not-allowed',
              background: canLaunch ? launchColor : theme.surfaceHover,
              color: canLaunch ? '#FFFFFF' : theme.textDim,
            }}
          >
            {launching ? 'Creating...' : 'Create Goal'}
          </button>
        )}
      </div>
    </ModalFrame>
  );
}
