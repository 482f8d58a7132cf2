// The heads-up display over the scene: the top bar always, the panels while the HUD is shown.
import type { CSSProperties } from 'react';
import { useRunStore } from '../../shell/runStore';
import { theme } from '../../shell/theme';
import type { RunsByStage, SceneStage } from './commandCenterModel';
import { HudButton, HudPanel, StatusDot } from './HudParts';
import { AgentActivityPanel, type HudOperations, PipelinePanel, QuickActionsPanel, StageDetailPanel } from './HudPanels';
import { GoalsPanel, PerformancePanel, PoolPanel, SecurityPanel } from './StatusPanels';

export type HudLayout = 'full' | 'compact';

const column = (style: CSSProperties): CSSProperties => ({
  position: 'absolute',
  bottom: 16,
  display: 'flex',
  flexDirection: 'column',
  gap: 8,
  overflowY: 'auto',
  pointerEvents: 'auto',
  ...style,
});

export function CommandCenterHud({
  hudShown,
  layout,
  fullscreen,
  selectedStage,
  stageRuns,
  operations,
  onToggleHud,
  onToggleLayout,
  onExit,
}: {
  hudShown: boolean;
  layout: HudLayout;
  fullscreen: boolean;
  selectedStage: SceneStage | null;
  stageRuns: RunsByStage;
  operations: HudOperations;
  onToggleHud: () => void;
  onToggleLayout: () => void;
  onExit: () => void;
}) {
  const runs = useRunStore((state) => state.runs);
  const running = runs.filter((run) => run.status === 'running').length;
  const review = runs.filter((run) => run.status === 'awaiting_review').length;
  const full = layout === 'full';
  return (
    <div data-testid="command-center-hud" style={{ position: 'absolute', inset: 0, pointerEvents: 'none', zIndex: 10 }}>
      <div style={{ position: 'absolute', top: 16, left: 16, right: 16, display: 'flex', justifyContent: 'space-between', alignItems: 'flex-start', gap: 8 }}>
        <HudPanel style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '6px 12px' }}>
          <StatusDot color={running > 0 ? theme.accent : theme.textDim} pulse={running > 0} />
          <span style={{ fontSize: 11, fontWeight: 700, letterSpacing: '0.14em', color: theme.accent }}>COMMAND CENTER</span>
          <span data-testid="hud-counts" style={{ fontSize: 10, color: theme.textMuted }}>
            {running} active / {review} review
          </span>
        </HudPanel>
        <div style={{ display: 'flex', gap: 6, pointerEvents: 'auto' }}>
          <HudButton label={hudShown ? 'HIDE HUD (H)' : 'SHOW HUD (H)'} onClick={onToggleHud} />
          <HudButton label={full ? 'COMPACT (L)' : 'FULL (L)'} onClick={onToggleLayout} />
          <HudButton label={fullscreen ? 'EXIT FS (F)' : 'FULLSCREEN (F)'} onClick={operations.toggleFullscreen} />
          <HudButton label="EXIT" variant="danger" onClick={onExit} />
        </div>
      </div>
      {hudShown ? (
        <>
          <div style={{ position: 'absolute', top: 56, left: 16, right: 16, pointerEvents: 'auto' }}>
            <PipelinePanel selected={selectedStage?.key ?? null} selectStage={operations.selectStage} compact={!full} />
          </div>
          <div data-testid="hud-left-column" style={column({ left: 16, top: full ? 160 : 140, width: full ? 280 : 240 })}>
            <AgentActivityPanel stopAgent={operations.stopAgent} />
            {full ? <GoalsPanel /> : null}
          </div>
          {selectedStage ? (
            <StageDetailPanel
              stage={selectedStage}
              runs={stageRuns.get(selectedStage.index) ?? []}
              operations={operations}
              onClose={() => operations.selectStage(null)}
            />
          ) : (
            <div data-testid="hud-right-column" style={column({ right: 16, top: full ? 120 : 100, width: full ? 260 : 220 })}>
              <QuickActionsPanel operations={operations} />
              <PoolPanel />
              {full ? <SecurityPanel /> : null}
              {full ? <PerformancePanel /> : null}
            </div>
          )}
        </>
      ) : null}
    </div>
  );
}
