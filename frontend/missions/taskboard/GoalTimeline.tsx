// The board's Timeline: one group per goal with its progress ring, a role bar and a column of
// cards per pipeline role.
import { theme } from '../../shell/theme';
import type { Task } from '../../shell/records/pipelineRecords';
import type { AgentRun } from '../../shell/runStore';
import type { GoalGroup } from './boardList';
import { TaskBoardEmptyState } from './TaskBoardHeader';
import type { TaskActionHandler } from './taskActions';
import { staggerIn, TaskCard } from './TaskCard';
import { isTaskBlocked } from './taskFormats';

const ringCircumference = 94.25;

export function ProgressRing({ fraction }: { fraction: number }) {
  const complete = fraction === 1;
  return (
    <div data-testid="goal-progress-ring" style={{ position: 'relative', width: 36, height: 36, flexShrink: 0 }}>
      <svg width="36" height="36" viewBox="0 0 36 36" style={{ transform: 'rotate(-90deg)' }} aria-hidden="true">
        <circle cx="18" cy="18" r="15" fill="none" stroke={theme.border} strokeWidth="2.5" />
        <circle
          cx="18"
          cy="18"
          r="15"
          fill="none"
          stroke={complete ? theme.success : theme.accent}
          strokeWidth="2.5"
          strokeDasharray={`${fraction * ringCircumference} ${ringCircumference}`}
          style={{ transition: `stroke-dasharray 600ms ${theme.easeFast}` }}
        />
      </svg>
      <span
        style={{
          position: 'absolute',
          inset: 0,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          fontFamily: theme.fontMono,
          fontSize: 9,
          color: complete ? theme.success : theme.textMuted,
        }}
      >
        {`${Math.round(fraction * 100)}%`}
      </span>
    </div>
  );
}

function roleSegmentColor(role: GoalGroup['roles'][number]): { background: string; boxShadow?: string } {
  if (role.running) return { background: theme.running, boxShadow: `0 0 6px ${theme.running}40` };
  if (role.tasks.length > 0) return { background: `${theme.accent}40` };
  return { background: theme.border };
}

interface GoalTimelineProps {
  groups: GoalGroup[];
  shownById: ReadonlyMap<string, Task>;
  runs: ReadonlyMap<string, AgentRun>;
  onAction: TaskActionHandler;
}

export function GoalTimeline({ groups, shownById, runs, onAction }: GoalTimelineProps) {
  if (groups.length === 0) return <TaskBoardEmptyState />;
  return (
    <div data-testid="goal-timeline" style={{ display: 'flex', flexDirection: 'column', gap: 24, overflowY: 'auto', flex: 1, padding: 20 }}>
      {groups.map((group, groupIndex) => (
        <section key={group.key || 'ungrouped'} data-testid="goal-group" style={staggerIn(400, groupIndex * 60)}>
          <div style={{ padding: 14, borderRadius: 10, background: theme.bgSubtle, border: `1px solid ${theme.border}` }}>
            <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
              <div style={{ flex: 1, minWidth: 0 }}>
                <h3 data-testid="goal-group-title" style={{ margin: 0, fontSize: 14, color: theme.text }}>
                  {group.title}
                </h3>
                <div style={{ display: 'flex', gap: 10, marginTop: 4, fontSize: 11, color: theme.textMuted }}>
                  <span>{`${group.tasks.length} tasks`}</span>
                  {group.active > 0 && <span style={{ color: theme.running }}>{`${group.active} active`}</span>}
                  {group.awaitingReview > 0 && <span style={{ color: theme.warn }}>{`${group.awaitingReview} awaiting review`}</span>}
                </div>
              </div>
              <ProgressRing fraction={group.progress} />
            </div>
            <div style={{ display: 'grid', gridTemplateColumns: 'repeat(7, 1fr)', gap: 4, marginTop: 12 }}>
              {group.roles.map((role) => (
                <div key={role.key}>
                  <div style={{ height: 3, borderRadius: 2, ...roleSegmentColor(role) }} />
                  <div style={{ marginTop: 4, fontSize: 9, textAlign: 'center', color: role.tasks.length > 0 ? theme.textDim : theme.textFaint }}>
                    {role.label}
                  </div>
                </div>
              ))}
            </div>
          </div>
          <div style={{ display: 'flex', gap: 12, marginTop: 12, overflowX: 'auto', paddingTop: 6 }}>
            {group.roles
              .filter((role) => role.tasks.length > 0)
              .map((role) => (
                <div key={role.key} data-testid={`role-column-${role.key}`} style={{ minWidth: 260, maxWidth: 320, flex: '1 0 260px', display: 'flex', flexDirection: 'column', gap: 10 }}>
                  {role.tasks.map((task, place) => {
                    const blocked = isTaskBlocked(task, shownById);
                    return (
                      <div key={task.id} style={{ position: 'relative' }}>
                        <TaskCard
                          task={task}
                          agentRun={runs.get(task.id)}
                          onAction={onAction}
                          animDelay={groupIndex * 60 + place * 30}
                          style={blocked ? { opacity: 0.5 } : undefined}
                        />
                        {blocked && (
                          <span
                            style={{
                              position: 'absolute',
                              top: -6,
                              left: 12,
                              padding: '0 4px',
                              background: theme.bg,
                              fontFamily: theme.fontMono,
                              fontSize: 9,
                              color: theme.warn,
                              opacity: 0.7,
                            }}
                          >
                            BLOCKED
                          </span>
                        )}
                      </div>
                    );
                  })}
                </div>
              ))}
          </div>
        </section>
      ))}
    </div>
  );
}
