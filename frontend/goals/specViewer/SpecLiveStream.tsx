// A design document as its agent writes it: the text so far, then every piece of output as it arrives.
import { useDeferredValue, useEffect, useMemo, useState } from 'react';
import { useEventStreamStore } from '../../shell/eventStream';
import { theme } from '../../shell/theme';
import { loadSpecContent } from '../goalsList/goalsRequests';
import { MarkdownView } from '../../shell/ui/MarkdownView';

export const tickMs = 1000;
/** Whole seconds without output after which the agent reads as processing. */
export const idleSeconds = 3;

export function elapsedLabel(seconds: number): string {
  return seconds >= 60 ? `${Math.floor(seconds / 60)}m ${seconds % 60}s` : `${seconds}s`;
}

export function SpecLiveStream({ specId }: { specId: string }) {
  const [text, setText] = useState('');
  const [characters, setCharacters] = useState(0);
  const [lastOutput, setLastOutput] = useState<number | null>(null);
  const [startedAt] = useState(() => Date.now());
  const [elapsed, setElapsed] = useState(0);

  useEffect(() => {
    const timer = setInterval(() => setElapsed(Math.floor((Date.now() - startedAt) / 1000)), tickMs);
    return () => clearInterval(timer);
  }, [startedAt]);

  useEffect(() => {
    let current = true;
    void loadSpecContent(specId).then((content) => {
      if (!current || !content) return;
      setText(content);
      setCharacters(content.length);
      setLastOutput(Date.now());
    });
    return () => {
      current = false;
    };
  }, [specId]);

  useEffect(
    () =>
      useEventStreamStore.getState().onEvent((event) => {
        if (event.type !== 'agent:stdout' || event.runId !== specId || typeof event.data !== 'string') return;
        const data = event.data;
        setText((previous) => previous + data);
        setCharacters((previous) => previous + data.length);
        setLastOutput(Date.now());
      }),
    [specId],
  );

  // Pieces often come faster than a long text can be drawn: the strip follows each piece, the
  // text catches up with the newest one it can and skips those that came meanwhile.
  const drawnText = useDeferredValue(text);
  const drawn = useMemo(() => <MarkdownView content={drawnText} />, [drawnText]);
  const writing = text !== '';
  const idle = lastOutput !== null && Math.floor((Date.now() - lastOutput) / 1000) > idleSeconds;

  return (
    <div data-testid="spec-live-stream" style={{ display: 'grid', gap: 12 }}>
      <div
        style={{
          background: `${theme.running}06`,
          border: `1px solid ${theme.running}15`,
          borderRadius: 8,
          padding: '10px 12px',
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <span
            style={{
              width: 7,
              height: 7,
              borderRadius: '50%',
              background: theme.running,
              boxShadow: `0 0 8px ${theme.running}`,
              animation: 'pulseGlow 1.5s ease-in-out infinite',
            }}
          />
          <span style={{ color: theme.running, fontWeight: 600, fontSize: 12, flex: 1 }}>
            {writing ? 'Agent is writing' : 'Agent is thinking'}
          </span>
          <span data-testid="spec-live-elapsed" style={{ fontFamily: theme.fontMono, fontSize: 11, color: theme.textDim }}>
            {elapsedLabel(elapsed)}
          </span>
        </div>
        <div style={{ height: 2, background: theme.border, marginTop: 8, overflow: 'hidden', borderRadius: 1 }}>
          <div style={{ width: '30%', height: 2, background: theme.running, animation: 'scan 2s ease-in-out infinite' }} />
        </div>
        {writing && (
          <div style={{ marginTop: 6, fontSize: 11, fontFamily: theme.fontMono, color: theme.textDim }}>
            <span data-testid="spec-live-chars">{`${characters.toLocaleString()} chars`}</span>
            {idle && <span style={{ color: theme.accent, marginLeft: 8 }}>processing...</span>}
          </div>
        )}
      </div>
      {writing ? (
        <div>
          {drawn}
          <span style={{ color: theme.accent, animation: 'pulse 1s ease-in-out infinite' }}>|</span>
        </div>
      ) : (
        <div style={{ textAlign: 'center', color: theme.textFaint, fontSize: 12, padding: 24 }}>
          Waiting for first output...
        </div>
      )}
    </div>
  );
}
