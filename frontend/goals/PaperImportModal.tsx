// Turns a research paper into goals: the user gives an address or an abstract, the sidecar
// analyses it into contributions and plans steps from them, and the chosen steps become goals of a
// project under a pipeline profile. Closing keeps the state until the next opening resets it.
import { type ReactNode, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import type { Paper, PaperContribution, PlanStep } from '../shell/records/paperRecords';
import { readContributions } from '../shell/records/paperRecords';
import type { Project } from '../shell/records/pipelineRecords';
import type { PipelineProfile } from '../shell/records/serverRecords';
import { theme } from '../shell/theme';
import {
  createPlan,
  fetchPaperProjects,
  fetchPipelineProfiles,
  implementSteps,
  importPaper,
  pollPaper,
  startAnalysis,
} from './paperImport/paperRequests';
import {
  fieldFocus,
  paperStyles as styles,
  primaryButton,
  secondaryButton,
  secondaryHover,
} from './paperImport/paperStyles';
import { ModalFrame } from '../shell/ui/ModalFrame';

export interface PaperImportModalProps {
  open: boolean;
  onClose: () => void;
  /** Where "View in Plans" and "View Floor" lead; without it those buttons are not shown. */
  onNavigate?: (view: string) => void;
}

export type PaperImportStep = 'input' | 'imported' | 'analyzing' | 'analyzed' | 'planning' | 'planned' | 'implementing';

export const paperPollMs = 2000;

const indicatorSteps = ['Import', 'Analyze', 'Plan', 'Implement'] as const;

const indicatorPosition: Record<PaperImportStep, number> = {
  input: 0,
  imported: 1,
  analyzing: 1,
  analyzed: 2,
  planning: 2,
  planned: 3,
  implementing: 3,
};

const sourcePreviewLength = 60;

function StepIndicator({ step }: { step: PaperImportStep }) {
  const current = indicatorPosition[step];
  return (
    <div style={styles.indicator}>
      {indicatorSteps.map((label, index) => {
        const done = index < current;
        const here = index === current;
        return (
          <div key={label} style={{ display: 'flex', alignItems: 'center', flex: index === 0 ? '0 0 auto' : 1 }}>
            {index > 0 ? (
              <div style={{ ...styles.indicatorLine, background: index <= current ? theme.accent : theme.border }} />
            ) : null}
            <div
              style={styles.indicatorStep}
              data-testid={`paper-step-${label.toLowerCase()}`}
              data-state={done ? 'done' : here ? 'current' : 'later'}
            >
              <span
                style={{
                  ...styles.indicatorCircle,
                  border: `1px solid ${done || here ? theme.accent : theme.border}`,
                  background: done ? theme.accent : here ? `${theme.accent}20` : 'transparent',
                  color: done ? '#000' : here ? theme.accent : theme.textDim,
                }}
              >
                {done ? '✓' : index + 1}
              </span>
              <span
                style={{
                  ...styles.indicatorLabel,
                  color: done ? theme.textMuted : here ? theme.text : theme.textDim,
                  fontWeight: here ? 600 : 400,
                }}
              >
                {label}
              </span>
            </div>
          </div>
        );
      })}
    </div>
  );
}

function SectionLabel({ children }: { children: ReactNode }) {
  return <div style={styles.sectionLabel}>{children}</div>;
}

function Spinner() {
  return <span style={styles.spinner} aria-hidden="true" />;
}

function Progress({ title, detail, children }: { title: string; detail: string; children?: ReactNode }) {
  return (
    <div style={styles.progress}>
      <Spinner />
      <div style={{ fontSize: 14 }}>{title}</div>
      <div style={styles.progressDetail}>{detail}</div>
      {children}
    </div>
  );
}

function complexityColour(complexity: string): string {
  if (complexity === 'high') return theme.error;
  if (complexity === 'medium') return theme.warn;
  return theme.success;
}

function ContributionCard({ contribution }: { contribution: PaperContribution }) {
  const complexity = contribution.complexity;
  return (
    <div style={styles.card}>
      <div style={{ display: 'flex', alignItems: 'flex-start', gap: 8 }}>
        <div style={{ flex: 1, fontSize: 13 }}>{contribution.title}</div>
        {complexity ? (
          <span
            data-testid="paper-complexity"
            style={{
              ...styles.badge,
              color: complexityColour(complexity),
              background: `${complexityColour(complexity)}15`,
            }}
          >
            {complexity.toUpperCase()}
          </span>
        ) : null}
      </div>
      {contribution.description ? <div style={styles.cardDetail}>{contribution.description}</div> : null}
    </div>
  );
}

function PaperCard({ paper }: { paper: Paper }) {
  if (!paper.title && !paper.abstract) {
    const source = paper.source_value;
    const shortened = source.length > sourcePreviewLength ? `${source.slice(0, sourcePreviewLength)}...` : source;
    return (
      <div style={styles.card}>
        Paper imported. Source: <span style={{ fontFamily: theme.fontMono }}>{shortened}</span>
      </div>
    );
  }
  return (
    <div style={styles.card}>
      {paper.title ? <div style={{ fontSize: 14, fontWeight: 600 }}>{paper.title}</div> : null}
      {paper.authors ? <div style={{ fontSize: 11, color: theme.textMuted, marginTop: 4 }}>{paper.authors}</div> : null}
      {paper.abstract ? <div style={styles.abstract}>{paper.abstract}</div> : null}
    </div>
  );
}

export default function PaperImportModal({ open, onClose, onNavigate }: PaperImportModalProps) {
  const [step, setStep] = useState<PaperImportStep>('input');
  const [sourceKind, setSourceKind] = useState<'url' | 'abstract'>('url');
  const [urlText, setUrlText] = useState('');
  const [abstractText, setAbstractText] = useState('');
  const [projects, setProjects] = useState<Project[]>([]);
  const [projectId, setProjectId] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [paper, setPaper] = useState<Paper | null>(null);
  const [contributions, setContributions] = useState<PaperContribution[]>([]);
  const [planSteps, setPlanSteps] = useState<PlanStep[]>([]);
  const [selectedSteps, setSelectedSteps] = useState<string[]>([]);
  const [planId, setPlanId] = useState<string | null>(null);
  const [goalIds, setGoalIds] = useState<string[]>([]);
  const [profiles, setProfiles] = useState<PipelineProfile[]>([]);
  const [profileId, setProfileId] = useState('');
  // Counts openings: an answer to a request of an earlier opening would overwrite the fresh dialog.
  const openingRef = useRef(0);
  const latest = useRef({ onClose });
  latest.current = { onClose };

  // Reset while rendering the opening frame, not in an effect after it: otherwise the reopened
  // dialog is painted once with the previous import's step and text.
  const [shownOpen, setShownOpen] = useState(open);
  if (open !== shownOpen) {
    setShownOpen(open);
    if (open) {
      setStep('input');
      setSourceKind('url');
      setUrlText('');
      setAbstractText('');
      setError(null);
      setPaper(null);
      setPlanId(null);
      setContributions([]);
      setPlanSteps([]);
      setSelectedSteps([]);
      setGoalIds([]);
    }
  }

  useEffect(() => {
    if (!open) return;
    const opening = ++openingRef.current;
    void fetchPaperProjects().then((listed) => {
      if (!listed || opening !== openingRef.current) return;
      setProjects(listed);
      if (listed[0]) setProjectId((chosen) => chosen || listed[0]!.id);
    });
    void fetchPipelineProfiles().then((listed) => {
      if (!listed || opening !== openingRef.current) return;
      setProfiles(listed);
      if (listed[0]) setProfileId((chosen) => chosen || listed[0]!.id);
    });
  }, [open]);

  // Escape is the dialog's while it is open: the page's other key handlers never see it.
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      latest.current.onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open]);

  // The analysis is asked after every 2000 ms; it goes on while the dialog is closed.
  const paperId = paper?.id ?? null;
  useEffect(() => {
    if (step !== 'analyzing' || paperId === null) return;
    const opening = openingRef.current;
    let asking = true;
    const timer = setInterval(() => {
      void pollPaper(paperId).then((polled) => {
        if (!asking || !polled || opening !== openingRef.current) return;
        if (polled.status === 'analyzed' && polled.key_contributions_json) {
          asking = false;
          setPaper(polled);
          setContributions(readContributions(polled.key_contributions_json));
          setStep('analyzed');
        } else if (polled.status === 'error') {
          asking = false;
          setError('Analysis failed. Please try again.');
          setStep('imported');
        }
      });
    }, paperPollMs);
    return () => {
      asking = false;
      clearInterval(timer);
    };
  }, [step, paperId]);

  if (!open) return null;

  // Runs an action's answer only while the opening that sent it is still the dialog's.
  const whileCurrent = () => {
    const opening = openingRef.current;
    return () => opening === openingRef.current;
  };

  const runImport = async () => {
    setError(null);
    const value = (sourceKind === 'url' ? urlText : abstractText).trim();
    if (value === '') {
      setError(sourceKind === 'url' ? 'Please enter a URL.' : 'Please paste an abstract.');
      return;
    }
    const current = whileCurrent();
    const outcome = await importPaper({ sourceType: sourceKind, sourceValue: value, projectId });
    if (!current()) return;
    if (!outcome.ok) {
      setError(outcome.error);
      return;
    }
    setPaper(outcome.value);
    setStep('imported');
  };

  const runAnalysis = async () => {
    if (!paper) return;
    setError(null);
    const current = whileCurrent();
    const outcome = await startAnalysis(paper.id);
    if (!current()) return;
    if (outcome.ok) setStep('analyzing');
    else setError(outcome.error);
  };

  const runPlan = async () => {
    if (!paper) return;
    setError(null);
    setStep('planning');
    const current = whileCurrent();
    const outcome = await createPlan(paper.id);
    if (!current()) return;
    if (!outcome.ok) {
      setError(outcome.error);
      setStep('analyzed');
      return;
    }
    setPlanId(outcome.value.planId);
    setPlanSteps(outcome.value.steps);
    setSelectedSteps(outcome.value.steps.map((planStep) => planStep.id));
    setStep('planned');
  };

  const toggleStep = (id: string) =>
    setSelectedSteps((selected) =>
      selected.includes(id) ? selected.filter((entry) => entry !== id) : [...selected, id],
    );

  const runImplement = async () => {
    if (!paper || selectedSteps.length === 0) return;
    if (projectId === '') {
      setError('Select a project first.');
      return;
    }
    if (profileId === '') {
      setError('Select a pipeline profile first.');
      return;
    }
    setError(null);
    setStep('implementing');
    const current = whileCurrent();
    const outcome = await implementSteps(paper.id, {
      stepIds: selectedSteps,
      projectId,
      pipelineProfileId: profileId,
    });
    if (!current()) return;
    if (!outcome.ok) {
      setError(outcome.error);
      setStep('planned');
      return;
    }
    setGoalIds(outcome.value);
  };

  const leaveFor = (view: string) => {
    onClose();
    onNavigate?.(view);
  };

  const doneForNow = (
    <button type="button" style={secondaryButton} {...secondaryHover} onClick={onClose}>
      Done for now
    </button>
  );

  const projectChoice = (emptyLabel: string) => (
    <select style={styles.field} {...fieldFocus} value={projectId} onChange={(event) => setProjectId(event.target.value)}>
      <option value="">{emptyLabel}</option>
      {projects.map((project) => (
        <option key={project.id} value={project.id}>
          {project.name}
        </option>
      ))}
    </select>
  );

  const views: Record<PaperImportStep, () => ReactNode> = {
    input: () => (
      <>
        <div style={{ display: 'flex', gap: 6, marginBottom: 16 }}>
          {(['url', 'abstract'] as const).map((kind) => (
            <button
              key={kind}
              type="button"
              style={kind === sourceKind ? styles.tabChosen : styles.tab}
              aria-pressed={kind === sourceKind}
              onClick={() => setSourceKind(kind)}
            >
              {kind === 'url' ? 'URL' : 'Abstract'}
            </button>
          ))}
        </div>
        {sourceKind === 'url' ? (
          <>
            <SectionLabel>Paper URL</SectionLabel>
            <input
              autoFocus
              data-testid="paper-url-input"
              style={styles.field}
              {...fieldFocus}
              placeholder="https://arxiv.org/abs/1706.03762"
              value={urlText}
              onChange={(event) => setUrlText(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') void runImport();
              }}
            />
            <div style={styles.hint}>arXiv URLs are parsed automatically. Other URLs are stored for reference.</div>
          </>
        ) : (
          <>
            <SectionLabel>Abstract</SectionLabel>
            <textarea
              autoFocus
              style={styles.textArea}
              {...fieldFocus}
              placeholder="Paste the paper abstract here..."
              rows={6}
              value={abstractText}
              onChange={(event) => setAbstractText(event.target.value)}
            />
          </>
        )}
        {projects.length > 0 ? (
          <div style={{ marginTop: 16 }}>
            <SectionLabel>Project (optional)</SectionLabel>
            {projectChoice('No project')}
          </div>
        ) : null}
        <div style={{ ...styles.buttons, justifyContent: 'flex-end' }}>
          <button type="button" style={primaryButton} data-testid="paper-import-btn" onClick={() => void runImport()}>
            Import
          </button>
        </div>
      </>
    ),
    imported: () =>
      paper ? (
        <>
          <PaperCard paper={paper} />
          <div style={styles.note}>
            Analyze this paper to extract key contributions and generate an implementation plan.
          </div>
          <div style={styles.buttons}>
            {doneForNow}
            <button type="button" style={primaryButton} onClick={() => void runAnalysis()}>
              Analyze
            </button>
          </div>
        </>
      ) : null,
    analyzing: () =>
      paper ? (
        <Progress
          title="Analyzing paper..."
          detail="Extracting key contributions, methods, and implementation insights. This may take a moment."
        >
          {paper.title ? <div style={styles.titleLine}>{paper.title}</div> : null}
        </Progress>
      ) : null,
    analyzed: () =>
      paper ? (
        contributions.length > 0 ? (
          <>
            <SectionLabel>{`Key Contributions (${contributions.length})`}</SectionLabel>
            <div style={styles.list}>
              {contributions.map((contribution, index) => (
                <ContributionCard key={contribution.id ?? index} contribution={contribution} />
              ))}
            </div>
            <div style={styles.buttons}>
              {doneForNow}
              <button type="button" style={primaryButton} onClick={() => void runPlan()}>
                Create Plan
              </button>
            </div>
          </>
        ) : (
          <div style={styles.note}>No contributions were extracted. The paper may not have enough content.</div>
        )
      ) : null,
    planning: () => (
      <Progress title="Creating plan..." detail="Building implementation steps from extracted contributions." />
    ),
    planned: () => (
      <>
        <SectionLabel>Plan Steps -- select to implement</SectionLabel>
        <div style={styles.list}>
          {planSteps.map((planStep) => {
            const selected = selectedSteps.includes(planStep.id);
            return (
              <div
                key={planStep.id}
                role="checkbox"
                aria-checked={selected}
                tabIndex={0}
                data-testid="paper-plan-step"
                style={{
                  ...styles.stepRow,
                  background: selected ? `${theme.accent}06` : 'rgba(255,255,255,0.02)',
                  border: `1px solid ${selected ? `${theme.accent}30` : theme.border}`,
                }}
                onClick={() => toggleStep(planStep.id)}
                onKeyDown={(event) => {
                  if (event.key === ' ' || event.key === 'Enter') {
                    event.preventDefault();
                    toggleStep(planStep.id);
                  }
                }}
              >
                <span
                  style={{
                    ...styles.checkBox,
                    background: selected ? theme.accent : 'transparent',
                    border: `1px solid ${selected ? theme.accent : theme.border}`,
                  }}
                >
                  {selected ? '✓' : ''}
                </span>
                <span>
                  <div style={{ fontSize: 13 }}>{planStep.title}</div>
                  {planStep.description ? <div style={styles.cardDetail}>{planStep.description}</div> : null}
                </span>
              </div>
            );
          })}
        </div>
        {profiles.length > 0 ? (
          <div style={{ marginTop: 16 }}>
            <SectionLabel>Pipeline Profile</SectionLabel>
            <select style={styles.field} {...fieldFocus} value={profileId} onChange={(event) => setProfileId(event.target.value)}>
              {profiles.map((profile) => (
                <option key={profile.id} value={profile.id}>
                  {profile.name}
                </option>
              ))}
            </select>
          </div>
        ) : null}
        {projects.length > 0 ? (
          <div style={{ marginTop: 16 }}>
            <SectionLabel>Project</SectionLabel>
            {projectChoice('Select a project')}
          </div>
        ) : null}
        <div style={styles.buttons}>
          <div style={{ display: 'flex', gap: 8 }}>
            {doneForNow}
            {onNavigate && planId ? (
              <button type="button" style={secondaryButton} {...secondaryHover} onClick={() => leaveFor('plans')}>
                View in Plans
              </button>
            ) : null}
          </div>
          <button
            type="button"
            style={{ ...primaryButton, opacity: selectedSteps.length === 0 ? 0.4 : 1 }}
            disabled={selectedSteps.length === 0}
            onClick={() => void runImplement()}
          >
            {`Implement Selected (${selectedSteps.length})`}
          </button>
        </div>
      </>
    ),
    implementing: () =>
      goalIds.length === 0 ? (
        <Progress title="Creating goals..." detail="Kestruneing implementation goals to the pipeline." />
      ) : (
        <>
          <div style={styles.result}>
            <div style={{ fontSize: 14, fontWeight: 600, color: theme.success }}>
              {`${goalIds.length} goal${goalIds.length === 1 ? '' : 's'} created`}
            </div>
            <div style={{ fontSize: 12, color: theme.textMuted, marginTop: 6 }}>
              The selected steps are now queued in the pipeline.
            </div>
          </div>
          <div style={{ ...styles.buttons, justifyContent: 'center' }}>
            {onNavigate ? (
              <button type="button" style={primaryButton} onClick={() => leaveFor('floor')}>
                View Floor
              </button>
            ) : null}
            <button type="button" style={secondaryButton} {...secondaryHover} onClick={onClose}>
              Close
            </button>
          </div>
        </>
      ),
  };

  return createPortal(
    <ModalFrame
      backdropStyle={styles.overlay}
      backdrop={{ 'data-testid': 'paper-import-modal', 'data-modal-open': '' }}
      onOutsideClick={onClose}
      insideClicks="bubble"
      panelStyle={styles.panel}
      panel={{ role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'paper-import-title' }}
    >
      <style>{'@keyframes spin { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }'}</style>
      <div style={styles.header}>
        <div>
          <div id="paper-import-title" style={{ fontSize: 15, fontWeight: 650 }}>
            Import Research Paper
          </div>
          <div style={{ fontSize: 11, color: theme.textMuted, marginTop: 2 }}>
            Import from arXiv, URL, or paste an abstract
          </div>
        </div>
        <CloseButton onClose={onClose} />
      </div>
      <StepIndicator step={step} />
      <div style={styles.body}>
        {error !== null ? (
          <div style={styles.error} role="alert">
            {error}
          </div>
        ) : null}
        {views[step]()}
      </div>
    </ModalFrame>,
    document.body,
  );
}

function CloseButton({ onClose }: { onClose: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      aria-label="Close"
      style={{ ...styles.close, color: hovered ? theme.text : theme.textDim }}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onClick={onClose}
    >
      ×
    </button>
  );
}
