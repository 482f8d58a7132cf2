// The mission bar's form while the active run is idle: the intent with its classification, the
// mission options, the project and its files, the images, and the recent missions.
import { type CSSProperties, type MouseEvent, useCallback, useEffect, useRef, useState } from 'react';
import { ImageAttachIcon, ImageThumbnailStrip, useImageAttachments } from '../../goals/imageAttachments';
import { pathSegment } from '../../shell/apiPath';
import { useActiveRun, useMissionStore } from '../../shell/missionStore';
import { asRecord } from '../../shell/records/fields';
import { type MissionClassification, type MissionResult, toMissionResult } from '../../shell/records/missionRecords';
import { type Project, readProject } from '../../shell/records/pipelineRecords';
import { theme } from '../../shell/theme';
import { type CatalogEntry, type ComposerMenu, menuItemStyle, menuStyle, MissionAgentPicker, pillStyle } from './MissionAgentPicker';
import { AdapterBadge, formatAgo } from './missionDisplay';
import { availableAdapters, demoAgent, getJson, postMissionClassification } from './missionRequests';
import { lastPathName, pickFilesInPage, pickFilesNative, projectRelativePath } from './projectFiles';

export const classifyPauseMs = 200;
const focusDelayMs = 50;
const recentRows = 8;

export interface MissionComposerProps {
  onRun: (images: Blob[]) => void;
  onClose: () => void;
}

function readCatalog(value: unknown): CatalogEntry[] | null {
  const adapters = asRecord(value)?.adapters;
  if (!Array.isArray(adapters)) return null;
  return adapters.flatMap((entry) => {
    const record = asRecord(entry);
    if (!record || typeof record.adapter !== 'string' || !Array.isArray(record.models)) return [];
    const models = record.models.flatMap((model) => {
      const item = asRecord(model);
      if (!item || typeof item.id !== 'string') return [];
      const textOf = (key: string) => (typeof item[key] === 'string' ? (item[key] as string) : '');
      return [{ id: item.id, name: textOf('name') || item.id, description: textOf('description'), tier: textOf('tier') }];
    });
    return [{ adapter: record.adapter, models }];
  });
}

function readClassification(value: unknown): MissionClassification | null {
  const record = asRecord(value);
  if (!record || typeof record.recommendedAdapter !== 'string' || typeof record.recommendedMode !== 'string') return null;
  return {
    recommendedAdapter: record.recommendedAdapter,
    recommendedMode: record.recommendedMode as MissionClassification['recommendedMode'],
    reasoning: typeof record.reasoning === 'string' ? record.reasoning : '',
    confidence: typeof record.confidence === 'number' ? record.confidence : 0,
  };
}

/** The budget the text begins with, never below 0. */
export function budgetOf(text: string): number {
  const match = /^\s*-?\d+/.exec(text);
  return match ? Math.max(0, Number.parseInt(match[0], 10)) : 0;
}

async function classify(intent: string): Promise<void> {
  try {
    const response = await postMissionClassification(intent);
    if (!response.ok) return;
    const classification = readClassification(await response.json());
    if (classification) useMissionStore.getState().setClassification(classification);
  } catch {
    // The intent stays unclassified.
  }
}

async function viewResult(entry: MissionResult): Promise<void> {
  const record = await getJson(`/api/missions/${pathSegment(entry.id)}`);
  useMissionStore.getState().completeMission((record && toMissionResult(record, entry)) ?? entry);
}

const rowBorder = `1px solid ${theme.accent}40`;

const toggleStyle = (on: boolean, color: string, background: string, enabled: boolean): CSSProperties => ({
  ...pillStyle,
  ...(on ? { color, background, border: `1px solid ${color}25` } : {}),
  opacity: enabled ? 1 : 0.5,
  cursor: enabled ? 'pointer' : 'default',
});

export function MissionComposer({ onRun, onClose }: MissionComposerProps) {
  const run = useActiveRun();
  const recentMissions = useMissionStore((state) => state.recentMissions);
  const store = useMissionStore.getState;
  const images = useImageAttachments();

  const [visionAvailable, setVisionAvailable] = useState(false);
  const [hasProjects, setHasProjects] = useState(false);
  const [localProjects, setLocalProjects] = useState<Project[]>([]);
  const [adapters, setAdapters] = useState<string[]>([]);
  const [catalog, setCatalog] = useState<CatalogEntry[]>([]);
  const [openMenu, setOpenMenu] = useState<ComposerMenu>(null);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [recentOpen, setRecentOpen] = useState(false);
  const [confirmingWrite, setConfirmingWrite] = useState(false);
  const [refusedPick, setRefusedPick] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const classifyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    void getJson('/api/adapters/vision').then((answer) => answer && setVisionAvailable(Boolean(answer.visionAvailable)));
    void availableAdapters().then((available) => {
      if (available.length === 0) return;
      setAdapters(available);
      const current = store().tabs.find((tab) => tab.id === store().activeTabId)?.run;
      const adapter = current?.adapter ?? 'claude';
      if (adapter !== demoAgent && !available.includes(adapter)) {
        // Correcting the agent to an installed one keeps the user's automatic choice.
        const autoModel = current?.autoModel ?? true;
        store().setAdapter(available[0] as string);
        store().setAutoModel(autoModel);
      }
    });
    void getJson('/api/projects').then((answer) => {
      if (!answer) return;
      setHasProjects(typeof answer.total === 'number' && answer.total > 0);
      if (!Array.isArray(answer.data)) return;
      const local = answer.data
        .map(readProject)
        .filter((project): project is Project => project !== null && !project.remote_host_id);
      setLocalProjects(local);
      const current = store().tabs.find((tab) => tab.id === store().activeTabId)?.run;
      if (current && current.projectId === null && local.length === 1) store().setProjectId((local[0] as Project).id);
    });
    void getJson(`/api/missions?${new URLSearchParams({ limit: String(recentRows), status: 'complete' })}`).then(
      (answer) => {
        if (!answer || !Array.isArray(answer.data)) return;
        const entries = answer.data.map((entry) => toMissionResult(entry)).filter((entry) => entry !== null);
        store().setRecentMissions(entries as MissionResult[]);
      },
    );
    void getJson('/api/models').then((answer) => {
      const entries = readCatalog(answer);
      if (entries) setCatalog(entries);
    });
    const focus = setTimeout(() => inputRef.current?.focus(), focusDelayMs);
    return () => {
      clearTimeout(focus);
      if (classifyTimer.current) clearTimeout(classifyTimer.current);
    };
  }, [store]);

  // Any click elsewhere closes the open menu; menu buttons stop their own clicks.
  useEffect(() => {
    if (openMenu === null) return;
    const close = () => setOpenMenu(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [openMenu]);

  const changeIntent = useCallback(
    (intent: string) => {
      store().setIntent(intent);
      if (classifyTimer.current) clearTimeout(classifyTimer.current);
      classifyTimer.current = null;
      if (intent.trim() === '') return;
      classifyTimer.current = setTimeout(() => {
        classifyTimer.current = null;
        void classify(intent);
      }, classifyPauseMs);
    },
    [store],
  );

  const canRun = run.intent.trim() !== '';
  const launch = () => {
    if (canRun) onRun(images.images.map((image) => image.data));
  };
  const toggleMenu = (menu: ComposerMenu) => setOpenMenu((open) => (open === menu ? null : menu));
  const chosenProject = localProjects.find((project) => project.id === run.projectId);

  const attach = async () => {
    if (!run.projectId) return;
    setRefusedPick(null);
    const picked = await pickFilesNative();
    if (picked === null) {
      for (const name of await pickFilesInPage()) store().addAttachment(name);
      return;
    }
    // Only files of the project go to the agent; the dialog can reach the whole machine.
    const outside: string[] = [];
    for (const path of picked) {
      const relative = chosenProject ? projectRelativePath(path, chosenProject.directory) : null;
      if (relative === null) outside.push(lastPathName(path));
      else store().addAttachment(relative);
    }
    if (outside.length > 0) setRefusedPick(outside.join(', '));
  };

  const stop = (event: MouseEvent) => event.stopPropagation();
  const imageHandlers = visionAvailable
    ? {
        onDragOver: (event: React.DragEvent) => images.handleDragOver(event.nativeEvent),
        onDrop: (event: React.DragEvent) => images.handleDrop(event.nativeEvent),
        onPaste: (event: React.ClipboardEvent) => images.handlePaste(event.nativeEvent),
      }
    : {};

  return (
    <div data-testid="mission-bar" style={{ padding: 16, position: 'relative' }}>
      <div
        {...imageHandlers}
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 10,
          padding: '8px 10px',
          borderRadius: optionsOpen ? '14px 14px 0 0' : 14,
          background: 'rgba(18,18,26,0.6)',
          backdropFilter: 'blur(16px)',
          border: rowBorder,
          boxShadow: '0 8px 24px rgba(0,0,0,0.35)',
        }}
      >
        <span
          aria-hidden
          style={{
            width: 36,
            height: 36,
            flex: 'none',
            display: 'grid',
            placeItems: 'center',
            borderRadius: 10,
            background: `${theme.accent}18`,
            border: `1px solid ${theme.accent}40`,
            color: theme.accent,
          }}
        >
          <svg width="16" height="16" viewBox="0 0 24 24" fill="currentColor">
            <path d="M13 2 3 14h7l-1 8 10-12h-7z" />
          </svg>
        </span>
        <input
          ref={inputRef}
          data-testid="mission-intent-input"
          value={run.intent}
          placeholder="Quick mission — what needs to happen? (Enter to run)"
          onChange={(event) => changeIntent(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.shiftKey) {
              event.preventDefault();
              launch();
            } else if (event.key === 'Escape') {
              event.preventDefault();
              onClose();
            }
          }}
          style={{
            flex: 1,
            minWidth: 0,
            background: 'transparent',
            border: 'none',
            outline: 'none',
            fontSize: 15,
            color: theme.text,
            caretColor: theme.accent,
          }}
        />
        {visionAvailable && (
          <button
            type="button"
            data-testid="mission-attach-image-btn"
            title="Attach image"
            onClick={images.openFilePicker}
            style={{
              display: 'inline-flex',
              alignItems: 'center',
              gap: 4,
              padding: '4px 8px',
              borderRadius: 8,
              cursor: 'pointer',
              ...(images.images.length > 0
                ? { color: theme.accent, background: `${theme.accent}15`, border: `1px solid ${theme.accent}40` }
                : { color: theme.textMuted, background: 'none', border: '1px solid transparent' }),
            }}
          >
            <ImageAttachIcon active={images.images.length > 0} />
            {images.images.length > 0 && <span style={{ fontSize: 11 }}>{images.images.length}</span>}
          </button>
        )}
        <button
          type="button"
          data-testid="mission-advanced-toggle"
          aria-expanded={optionsOpen}
          title={optionsOpen ? 'Hide mission options' : 'Show mission options'}
          onClick={() => setOptionsOpen((open) => !open)}
          style={{
            background: 'none',
            border: 'none',
            cursor: 'pointer',
            color: optionsOpen ? theme.accent : theme.textMuted,
            transform: optionsOpen ? 'rotate(90deg)' : 'none',
            transition: 'transform 0.2s',
          }}
        >
          ›
        </button>
        <button
          type="button"
          data-testid="mission-kestrune-btn"
          disabled={!canRun}
          onClick={launch}
          style={{
            padding: '7px 16px',
            borderRadius: 10,
            fontSize: 13,
            fontWeight: 600,
            ...(canRun
              ? { background: theme.accent, color: theme.bg, border: 'none', boxShadow: `0 0 16px ${theme.accent}40`, cursor: 'pointer' }
              : { background: 'transparent', color: theme.textDim, border: `1px solid ${theme.border}`, cursor: 'not-allowed' }),
          }}
        >
          Run
        </button>
      </div>

      {images.thumbnails.length > 0 && (
        <div style={{ marginTop: 8 }}>
          <ImageThumbnailStrip images={images.thumbnails} onRemove={images.removeImage} />
        </div>
      )}

      {optionsOpen && (
        <div
          data-testid="mission-advanced-panel"
          style={{
            display: 'flex',
            flexWrap: 'wrap',
            alignItems: 'center',
            gap: 6,
            padding: '10px 12px',
            background: 'rgba(12,12,18,0.8)',
            backdropFilter: 'blur(16px)',
            border: `1px solid ${theme.border}`,
            borderTop: 'none',
            borderRadius: '0 0 14px 14px',
          }}
        >
          <MissionAgentPicker
            adapters={adapters}
            catalog={catalog}
            openMenu={openMenu}
            onToggleMenu={toggleMenu}
            onCloseMenu={() => setOpenMenu(null)}
          />
          <button
            type="button"
            style={toggleStyle(run.contextInherited, theme.accent, theme.accentDim, hasProjects)}
            title={
              !hasProjects
                ? 'Select a project to inherit context.'
                : run.contextInherited
                  ? 'Context inherited from project'
                  : 'Click to inherit project context'
            }
            onClick={() => hasProjects && store().setContextInherited(!run.contextInherited)}
          >
            {run.contextInherited ? 'Inherit' : 'No context'}
          </button>
          <button
            type="button"
            style={toggleStyle(run.sandboxWrite, theme.warn, `${theme.warn}12`, hasProjects)}
            title={
              !hasProjects
                ? 'Add a project first to enable file access modes.'
                : run.sandboxWrite
                  ? 'Read/Write: Agent can edit files in the project directory. Use for code generation, refactoring, and fixes.'
                  : 'Read-Only: Agent can read files but cannot modify anything. Safe for research, audits, and explanations.'
            }
            onClick={() => {
              if (!hasProjects) return;
              if (run.sandboxWrite) store().setSandboxWrite(false);
              else setConfirmingWrite(true);
            }}
          >
            {run.sandboxWrite ? 'RW' : 'RO'}
          </button>
          <input
            type="number"
            min={0}
            step={1000}
            aria-label="Token budget"
            placeholder="Limit"
            title="Token budget (0 = unlimited)"
            value={run.tokenBudget > 0 ? run.tokenBudget : ''}
            onChange={(event) => store().setTokenBudget(budgetOf(event.target.value))}
            style={{
              ...pillStyle,
              width: 80,
              cursor: 'text',
              color: run.tokenBudget > 0 ? theme.text : theme.textDim,
              border: `1px solid ${run.tokenBudget > 0 ? `${theme.accent}40` : theme.border}`,
            }}
          />
          {hasProjects && (
            <span style={{ position: 'relative' }}>
              <button
                type="button"
                style={pillStyle}
                title={chosenProject ? `Project: ${chosenProject.directory}` : 'No project selected'}
                onClick={(event) => {
                  if (localProjects.length <= 1) return;
                  event.stopPropagation();
                  toggleMenu('project');
                }}
              >
                {chosenProject?.name ?? 'Select project'}
                {localProjects.length > 1 ? ' ▼' : ''}
              </button>
              {openMenu === 'project' && (
                <div style={{ ...menuStyle, minWidth: 160 }}>
                  {localProjects.map((project) => (
                    <button
                      key={project.id}
                      type="button"
                      style={menuItemStyle(project.id === run.projectId)}
                      onClick={(event) => {
                        event.stopPropagation();
                        store().setProjectId(project.id);
                        setOpenMenu(null);
                      }}
                    >
                      {project.name}
                    </button>
                  ))}
                </div>
              )}
            </span>
          )}
          {hasProjects && (
            <button
              type="button"
              disabled={!run.projectId}
              style={{ ...pillStyle, cursor: run.projectId ? 'pointer' : 'default', opacity: run.projectId ? 1 : 0.5 }}
              title={run.projectId ? 'Attach files from the project directory' : 'Select a project to attach files'}
              onClick={() => void attach()}
            >
              + Attach
            </button>
          )}
          {run.attachments.length > 0 && (
            <span style={{ display: 'inline-flex', flexWrap: 'wrap', gap: 4, alignItems: 'center', fontSize: 11, color: theme.textMuted }}>
              {`${run.attachments.length} file${run.attachments.length > 1 ? 's' : ''}`}
              {run.attachments.map((path) => (
                <button
                  key={path}
                  type="button"
                  title={`Remove ${path}`}
                  style={pillStyle}
                  onClick={() => store().removeAttachment(path)}
                >
                  {path.length > 20 ? `...${path.slice(-18)}` : path} x
                </button>
              ))}
            </span>
          )}
          {refusedPick !== null && (
            <span data-testid="mission-attach-refused" style={{ fontSize: 11, color: theme.error }}>
              {`Outside the project: ${refusedPick}`}
            </span>
          )}
        </div>
      )}

      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          marginTop: 10,
          paddingTop: 8,
          borderTop: `1px solid ${theme.border}`,
        }}
      >
        {recentMissions.length > 0 && (
          <button
            type="button"
            style={{ background: 'none', border: 'none', color: theme.textMuted, fontSize: 11, cursor: 'pointer' }}
            onClick={() => setRecentOpen((open) => !open)}
          >
            {`Recent (${recentMissions.length}) ${recentOpen ? '▲' : '▼'}`}
          </button>
        )}
        <span style={{ flex: 1 }} />
        <button
          type="button"
          style={{ background: 'none', border: 'none', color: theme.textMuted, fontSize: 12, cursor: 'pointer' }}
          onClick={onClose}
        >
          Cancel
        </button>
      </div>

      {recentOpen && recentMissions.length > 0 && (
        <div data-testid="mission-recent-list" style={{ maxHeight: 140, overflowY: 'auto', marginTop: 6 }}>
          {recentMissions.slice(0, recentRows).map((entry) => (
            <RecentRow key={entry.id} entry={entry} onRerun={() => changeIntent(entry.intent)} />
          ))}
        </div>
      )}

      {confirmingWrite && (
        <div
          onClick={stop}
          style={{
            position: 'absolute',
            inset: 0,
            background: 'rgba(0,0,0,0.5)',
            display: 'grid',
            placeItems: 'center',
            zIndex: 30,
          }}
        >
          <div
            role="dialog"
            aria-label="Enable write mode?"
            style={{
              maxWidth: 320,
              padding: 16,
              borderRadius: 10,
              background: theme.surface,
              border: `1px solid ${theme.warn}30`,
            }}
          >
            <div style={{ color: theme.text, fontWeight: 600, marginBottom: 8 }}>Enable write mode?</div>
            <div style={{ color: theme.textMuted, fontSize: 12, lineHeight: 1.5 }}>
              This mission will have write access to the project filesystem. Only enable this if you trust the intent.
            </div>
            <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 12 }}>
              <button
                type="button"
                style={{ ...pillStyle, color: theme.textMuted }}
                onClick={() => setConfirmingWrite(false)}
              >
                Cancel
              </button>
              <button
                type="button"
                style={{ ...pillStyle, background: theme.warn, color: '#000', border: 'none' }}
                onClick={() => {
                  store().setSandboxWrite(true);
                  setConfirmingWrite(false);
                }}
              >
                Enable write mode
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

function RecentRow({ entry, onRerun }: { entry: MissionResult; onRerun: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <div
      data-testid="mission-recent-row"
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '4px 6px',
        borderRadius: 6,
        background: hovered ? theme.surfaceHover : 'transparent',
      }}
    >
      <AdapterBadge adapter={entry.adapter} />
      <button
        type="button"
        title="View result"
        onClick={() => void viewResult(entry)}
        style={{
          flex: 1,
          minWidth: 0,
          textAlign: 'left',
          background: 'none',
          border: 'none',
          color: theme.textMuted,
          fontSize: 12,
          cursor: 'pointer',
          overflow: 'hidden',
          textOverflow: 'ellipsis',
          whiteSpace: 'nowrap',
        }}
      >
        {entry.intent.slice(0, 80)}
      </button>
      <span style={{ fontSize: 10, color: theme.textDim }}>{formatAgo(entry.createdAt)}</span>
      <button
        type="button"
        title="Rerun this mission"
        onClick={onRerun}
        style={{ background: 'none', border: 'none', color: theme.textMuted, cursor: 'pointer' }}
      >
        ↻
      </button>
    </div>
  );
}
