// What the 3-D command center draws, worked out without WebGL: the pipeline's stages on their ring,
// the runs at each desk, and what each key does.
import { Color } from 'three';
import type { AgentRun } from '../../shell/runStore';
import { theme } from '../../shell/theme';

export type StageKey = 'spec' | 'test' | 'security' | 'implement' | 'frontend' | 'verify' | 'review' | 'audit';

export interface RingPlace {
  x: number;
  z: number;
  rotation: number;
}

export interface SceneStage extends RingPlace {
  index: number;
  key: StageKey;
  label: string;
  subtitle: string;
  color: string;
}

export interface PipelineStage {
  key: StageKey;
  label: string;
  color: string;
  roles: readonly string[];
}

const stageRows: Array<[StageKey, string, string, string, string, string[]]> = [
  ['spec', 'SPEC', 'Spec', 'SPECIFICATION', '#7C6CFF', ['spec']],
  ['test', 'TEST', 'Test', 'TEST_GEN', '#10B981', ['test_spec']],
  ['security', 'SECURITY', 'Security', 'SECURITY_SCAN', '#F59E0B', ['security_spec', 'security']],
  ['implement', 'IMPLEMENT', 'Build', 'CODE_BUILD', '#A855F7', ['implement']],
  ['frontend', 'FRONTEND', 'Frontend', 'UI_CONSTRUCT', '#3B82F6', ['frontend']],
  ['verify', 'VERIFY', 'Verify', 'VERIFICATION', '#14B8A6', ['verify']],
  ['review', 'REVIEW', 'Review', 'HUMAN_REVIEW', '#EF4444', ['review']],
  ['audit', 'AUDIT', 'Audit', 'POST_BUILD_AUDIT', '#06B6D4', ['audit']],
];

export const stageCount = stageRows.length;
export const reviewStageIndex = 6;
const fallbackStageIndex = 3;

/** Stage i of 8 on the ellipse around the core; the desk faces along the ring. */
export function ringPlace(index: number): RingPlace {
  const angle = (index / stageCount) * Math.PI * 2 - Math.PI / 2;
  return { x: 16 * Math.cos(angle), z: 14 * Math.sin(angle), rotation: -angle + Math.PI };
}

/** The length of the beam from the core to a stage: its distance from the origin on the floor. */
export function beamLength(place: Pick<RingPlace, 'x' | 'z'>): number {
  return Math.hypot(place.x, place.z);
}

export const sceneStages: readonly SceneStage[] = stageRows.map(([key, label, , subtitle, color], index) => ({
  index,
  key,
  label,
  subtitle,
  color,
  ...ringPlace(index),
}));

export const pipelineStages: readonly PipelineStage[] = stageRows.map(([key, , label, , color, roles]) => ({
  key,
  label,
  color,
  roles,
}));

const stageOfRole: Record<string, number> = {
  spec: 0,
  test_spec: 1,
  security_spec: 2,
  security: 2,
  implement: 3,
  frontend: 4,
  verify: 5,
  review: 6,
  audit: 7,
};

export function stageForRole(role: string | undefined | null): number {
  return (role != null && Object.hasOwn(stageOfRole, role) ? stageOfRole[role] : undefined) ?? fallbackStageIndex;
}

export function stageIndexOfKey(key: StageKey): number {
  return sceneStages.findIndex((stage) => stage.key === key);
}

export type RunsByStage = Map<number, AgentRun[]>;

/** Each run at its role's desk; a run awaiting review also at the review desk, once. */
export function runsByStage(runs: readonly AgentRun[]): RunsByStage {
  const grouped: RunsByStage = new Map();
  const add = (index: number, run: AgentRun) => {
    const list = grouped.get(index);
    if (list) list.push(run);
    else grouped.set(index, [run]);
  };
  for (const run of runs) add(stageForRole(run.pipelineRole), run);
  for (const run of runs) {
    if (run.status !== 'awaiting_review') continue;
    if (grouped.get(reviewStageIndex)?.some((held) => held.id === run.id)) continue;
    add(reviewStageIndex, run);
  }
  return grouped;
}

/**
 * What each desk needs of the runs: changes only when a run's id, role or status changes, so a
 * run's output and token updates leave the desks' lists as they are.
 */
export function deskSignature(runs: readonly AgentRun[]): string {
  return runs.map((run) => `${run.id}\u0000${run.pipelineRole}\u0000${run.status}\u0000${run.adapter}\u0000${run.taskTitle}`).join('\u0001');
}

export interface DeskFacts {
  busy: boolean;
  occupied: boolean;
  awaiting: boolean;
  running: number;
}

export function deskFacts(runs: readonly AgentRun[]): DeskFacts {
  const running = runs.filter((run) => run.status === 'running').length;
  return {
    busy: running > 0,
    occupied: runs.length > 0,
    awaiting: runs.some((run) => run.status === 'awaiting_review'),
    running,
  };
}

export function screenStatus(facts: DeskFacts, runCount: number): string {
  if (facts.busy) return `${facts.running} ACTIVE`;
  if (facts.occupied) return `${runCount} TASK(S)`;
  return 'STANDBY';
}

/** Run k of n stands on the desk's row, 1.2 apart and centred. */
export function markerX(position: number, count: number): number {
  return (position - (count - 1) / 2) * 1.2;
}

export function runStatusColor(status: string): string {
  if (status === 'running') return theme.running;
  if (status === 'awaiting_review') return theme.warn;
  if (status === 'failed' || status === 'verify_failed') return theme.error;
  return theme.success;
}

const fallbackColor = '#404050';
const hexColor = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;
const rgbColor = /^rgba?\(\s*\d{1,3}\s*,\s*\d{1,3}\s*,\s*\d{1,3}\s*(,\s*[\d.]+\s*)?\)$/i;

/** A colour text as a three colour; a text three cannot read becomes the dim grey. */
export function safeColor(text: string | undefined | null): Color {
  const value = typeof text === 'string' ? text.trim() : '';
  const readable = hexColor.test(value) || rgbColor.test(value) || Object.hasOwn(Color.NAMES, value.toLowerCase());
  return new Color(readable ? value : fallbackColor);
}

/** 1500 → 1.5K, 2500000 → 2.5M, 999 → 999. */
export function formatCount(value: number): string {
  if (value >= 1_000_000) return `${(value / 1_000_000).toFixed(1)}M`;
  if (value >= 1000) return `${(value / 1000).toFixed(1)}K`;
  return String(value);
}

export interface KeyViewState {
  promptOpen: boolean;
  selectedStage: number | null;
  reviewQueueLength: number;
}

export type KeyAction =
  | { kind: 'none' }
  | { kind: 'toggleHud' }
  | { kind: 'toggleFullscreen' }
  | { kind: 'togglePrompt' }
  | { kind: 'openReview' }
  | { kind: 'toggleLayout' }
  | { kind: 'closePrompt' }
  | { kind: 'clearSelection' }
  | { kind: 'leave' }
  | { kind: 'chooseStage'; index: number }
  | { kind: 'pan'; key: ArrowKey };

export type ArrowKey = 'ArrowUp' | 'ArrowLeft' | 'ArrowDown' | 'ArrowRight';

export interface KeyOutcome {
  action: KeyAction;
  /** The press's default action is prevented. */
  prevent: boolean;
  /** The press goes no further, so the shell's shortcuts do not see it. */
  stop: boolean;
}

export const arrowKeyCodes: Record<ArrowKey, number> = { ArrowUp: 38, ArrowLeft: 37, ArrowDown: 40, ArrowRight: 39 };
const panKeys: Record<string, ArrowKey> = { w: 'ArrowUp', a: 'ArrowLeft', s: 'ArrowDown', d: 'ArrowRight' };

const untouched: KeyOutcome = { action: { kind: 'none' }, prevent: false, stop: false };
const taken = (action: KeyAction): KeyOutcome => ({ action, prevent: true, stop: true });

/** What a key press does in the view; presses aimed at something that takes keys itself are its own. */
export function commandCenterKey(key: string, targetTakesKeys: boolean, view: KeyViewState): KeyOutcome {
  if (targetTakesKeys) return untouched;
  const pressed = key.toLowerCase();
  switch (pressed) {
    case 'h':
      return taken({ kind: 'toggleHud' });
    case 'f':
      return taken({ kind: 'toggleFullscreen' });
    case 'm':
      return taken({ kind: 'togglePrompt' });
    case 'r':
      return taken(view.reviewQueueLength > 0 ? { kind: 'openReview' } : { kind: 'none' });
    case 'l':
      return taken({ kind: 'toggleLayout' });
    case 'escape':
      if (view.promptOpen) return { action: { kind: 'closePrompt' }, prevent: false, stop: true };
      if (view.selectedStage !== null) return { action: { kind: 'clearSelection' }, prevent: false, stop: true };
      return { action: { kind: 'leave' }, prevent: false, stop: false };
    default:
      break;
  }
  if (/^[1-8]$/.test(pressed)) return { action: { kind: 'chooseStage', index: Number(pressed) - 1 }, prevent: true, stop: false };
  const arrow = Object.hasOwn(panKeys, pressed) ? panKeys[pressed] : undefined;
  if (arrow) return { action: { kind: 'pan', key: arrow }, prevent: false, stop: true };
  return untouched;
}

/** Choosing the selected stage again clears the selection; another replaces it. */
export function toggledStage(selected: number | null, chosen: number): number | null {
  return selected === chosen ? null : chosen;
}

export function isTextField(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

/**
 * A text field, or anything in a dialog the shell drew over the view (What's new, the palette):
 * the view's keys come first on the page, so without this its Escape would leave the floor under
 * an open dialog. The view's own mission prompt lies inside `view` and stays the view's.
 */
export function takesKeysItself(target: EventTarget | null, view: Element | null): boolean {
  if (isTextField(target)) return true;
  if (!(target instanceof Element)) return false;
  const dialog = target.closest('[role="dialog"], [data-modal-open]');
  return dialog !== null && !(view?.contains(dialog) ?? false);
}
