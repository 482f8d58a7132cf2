// The full-screen review of work an agent finished: the first queued item with its gates, summary,
// checklist, diff and a conversation with its agent; approving or requesting changes moves on.
import { useCallback, useEffect, useRef, useState } from 'react';
import { dragRegionAttribute } from '../shell/hostContract';
import { takeKeysFirst } from '../shell/keyboard/firstKeyHandlers';
import { runOutcome } from '../shell/records/pipelineRecords';
import { type ReviewTab, useReviewStore } from '../shell/reviewStore';
import { RunOutcomeNotes } from '../shell/RunOutcomeNotes';
import { theme } from '../shell/theme';
import { parseVerifyReport, PipelineStatus } from './PipelineStatus';
import { ReviewChecklist } from './review/ReviewChecklist';
import { ReviewConversation } from './review/ReviewConversation';
import { ReviewDiff } from './review/ReviewDiff';
import { useReviewAnalysis, useReviewItemRecords } from './review/reviewRecords';
import { postDecision, readRefusal } from './review/reviewRequests';
import { tierInForce, warnsOfShortReview } from './review/reviewRules';
import { ReviewSummaryTab } from './review/ReviewSummaryTab';
import { closeStyle, ReviewApproveBar, ReviewHeader, ReviewTabRail } from './review/ReviewWorkspaceParts';
import { TeamReviewQueue } from './review/TeamReviewQueue';

const dragRegion = { [dragRegionAttribute]: '' };

export default function ReviewWorkspace() {
  const open = useReviewStore((state) => state.workspaceOpen);
  const queue = useReviewStore((state) => state.queue);
  const activeTab = useReviewStore((state) => state.activeReviewTab);
  const fileMarks = useReviewStore((state) => state.fileReviewMarks);
  const item = open ? queue[0] : undefined;

  const [selectedFile, setSelectedFile] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);
  const [warning, setWarning] = useState(false);
  const [decisionError, setDecisionError] = useState<string | null>(null);
  const editingRef = useRef(false);
  editingRef.current = editing;

  // Each showing starts over: Summary first, the timer from now, nothing of an earlier item.
  useEffect(() => {
    if (!item) return;
    useReviewStore.setState({ activeReviewTab: 'summary', reviewStartedAt: Date.now(), checklistItems: [], fileReviewMarks: [] });
    setSelectedFile(null);
    setEditing(false);
    setWarning(false);
    setDecisionError(null);
  }, [item]);

  const { task, spec } = useReviewItemRecords(item);
  const analysis = useReviewAnalysis(item?.targetId);

  useEffect(() => {
    if (!analysis) return;
    const store = useReviewStore.getState();
    if (Array.isArray(analysis.checklist)) store.setChecklist(analysis.checklist);
    if (Array.isArray(analysis.riskMap)) {
      store.setFileReviewMarks(analysis.riskMap.map((entry) => ({ path: entry.path, status: 'not_viewed' as const })));
    }
  }, [analysis]);

  // Escape closes the workspace before anything behind it sees the key, a page that takes the
  // keys first too (the goal page it was opened from).
  useEffect(() => {
    if (!open) return;
    return takeKeysFirst((event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      useReviewStore.getState().closeWorkspace();
    });
  }, [open]);

  // While the editor is open its file stays selected, so its text can only go to that file.
  const selectFile = useCallback((path: string) => {
    if (!editingRef.current) setSelectedFile(path);
  }, []);

  if (!item) return null;

  const close = () => useReviewStore.getState().closeWorkspace();
  const setTab = (tab: ReviewTab) => useReviewStore.getState().setActiveTab(tab);
  const verifyData = parseVerifyReport(typeof task?.verify_json === 'string' ? task.verify_json : null);
  const taskStatus = typeof task?.status === 'string' ? task.status : undefined;

  // The item leaves the queue only once the sidecar took the decision, or says it was taken
  // elsewhere; any other refusal stays on screen.
  const decide = async (action: 'approve' | 'reject', comment?: string) => {
    const onlyItem = useReviewStore.getState().queue.length === 1;
    let response: Response;
    try {
      response = await postDecision(item, action, comment);
    } catch {
      return;
    }
    const store = useReviewStore.getState();
    if (!response.ok) {
      const refusal = await readRefusal(response);
      // Decided elsewhere: the item leaves the queue and the next one shows.
      if (!refusal.decided) {
        setDecisionError(refusal.text);
        return;
      }
    }
    store.removeReview(item.targetId);
    if (onlyItem) store.closeWorkspace();
  };

  const approve = () => {
    const state = useReviewStore.getState();
    const warn = warnsOfShortReview({
      tier: tierInForce(task?.hitl_tier, item.tier),
      startedAt: state.reviewStartedAt,
      now: Date.now(),
      checklistLength: state.checklistItems.length,
      warningShown: warning,
    });
    setWarning(warn);
    if (!warn) void decide('approve');
  };

  return (
    <div
      data-modal-open=""
      data-testid="review-workspace"
      style={{ position: 'fixed', inset: 0, zIndex: 200, background: theme.bg, display: 'flex', flexDirection: 'column', fontFamily: theme.fontSans }}
    >
      <div style={{ height: 32, flexShrink: 0 }} {...dragRegion} />
      <div style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
        <button type="button" title="Close review (Escape)" aria-label="Close review (Escape)" onClick={close} style={{ ...closeStyle, position: 'absolute', top: 6, right: 10 }}>
          x
        </button>
        <ReviewHeader item={item} task={task} analysis={analysis} queueSize={queue.length} queueIndex={0} onClose={close} />
        <TeamReviewQueue />
        <div data-testid="review-gate-band" style={{ background: theme.bgSubtle, borderBottom: `1px solid ${theme.border}`, padding: '10px 20px' }}>
          <PipelineStatus verifyData={verifyData} taskStatus={taskStatus} />
          <RunOutcomeNotes outcome={runOutcome(verifyData as Record<string, unknown> | null)} />
        </div>
        <div style={{ flex: 1, minHeight: 0, display: 'flex' }}>
          <ReviewTabRail
            activeTab={activeTab}
            onTabChange={setTab}
            analysis={analysis}
            fileMarks={fileMarks}
            selectedFile={selectedFile}
            onSelectFile={(path) => {
              selectFile(path);
              setTab('diff');
            }}
          />
          <div style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
            {activeTab === 'summary' && <ReviewSummaryTab item={item} task={task} spec={spec} analysis={analysis} verifyData={verifyData} />}
            {activeTab === 'checklist' && <ReviewChecklist item={item} task={task} />}
            {activeTab === 'diff' && (
              <ReviewDiff item={item} fileMarks={fileMarks} selectedFile={selectedFile} onSelectFile={selectFile} onEditingChange={setEditing} />
            )}
            {activeTab === 'conversation' && <ReviewConversation item={item} />}
          </div>
        </div>
        <ReviewApproveBar
          key={item.targetId}
          item={item}
          task={task}
          error={decisionError}
          warning={warning}
          onApprove={approve}
          onReject={(comment) => {
            setWarning(false);
            void decide('reject', comment);
          }}
        />
      </div>
    </div>
  );
}
