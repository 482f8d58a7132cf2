import type { CSSProperties } from 'react';
import { theme } from '../../shell/theme';

/** What a custom agent's test answered, or what the page made of a failed test. */
export interface AgentTestResult {
  ok: boolean;
  message: string;
}

export function AgentTestResultBox({ result }: { result: AgentTestResult }) {
  const color = result.ok ? theme.success : theme.error;
  const style: CSSProperties = {
    border: `1px solid ${color}55`,
    background: `${color}12`,
    color,
    borderRadius: 8,
    padding: '8px 12px',
    fontFamily: theme.fontMono,
    fontSize: 11,
    whiteSpace: 'pre-wrap',
    wordBreak: 'break-word',
  };
  return (
    <div data-testid="agent-test-result" role="status" style={style}>
      {result.message}
    </div>
  );
}
