// What went wrong in a task's last run although it ended well: it changed no file, or the agent's
// tool warned, failed at something or refused a tool on the way. Nothing when all went well.
import type { RunOutcome } from './records/pipelineRecords';
import { theme } from './theme';

export function RunOutcomeNotes({ outcome, compact = false }: { outcome: RunOutcome; compact?: boolean }) {
  if (!outcome.changedNothing && outcome.warnings.length === 0) return null;
  return (
    <div data-testid="run-outcome-notes" style={{ display: 'flex', flexDirection: 'column', gap: 2, marginTop: 4 }}>
      {outcome.changedNothing && (
        <span data-testid="run-changed-nothing" style={{ fontSize: 11, color: theme.warn, fontWeight: 550 }}>
          The agent changed no file.
        </span>
      )}
      {compact
        ? outcome.warnings.length > 0 && (
            <span
              data-testid="run-warnings"
              title={outcome.warnings.join('\n')}
              style={{ fontSize: 11, color: theme.warn, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
            >
              {outcome.warnings.length === 1
                ? outcome.warnings[0]
                : `${outcome.warnings.length} warnings from the agent: ${outcome.warnings[0]}`}
            </span>
          )
        : outcome.warnings.map((warning, index) => (
            <span
              key={index}
              data-testid="run-warning"
              style={{ fontSize: 11, color: theme.warn, fontFamily: theme.fontMono, whiteSpace: 'pre-wrap' }}
            >
              {warning}
            </span>
          ))}
    </div>
  );
}
