import { describe, expect, it } from 'vitest';
import type { AgentRun } from '../../shell/runStore';
import { run } from './testRuns';
import {
  beamLength,
  commandCenterKey,
  deskFacts,
  formatCount,
  type KeyViewState,
  markerX,
  ringPlace,
  runsByStage,
  safeColor,
  sceneStages,
  screenStatus,
  stageForRole,
  takesKeysItself,
  toggledStage,
} from './commandCenterModel';

describe('the ring', () => {
  const pi = Math.PI;
  it.each([
    [0, 'spec', 0, -14, (3 * pi) / 2, 14],
    [1, 'test', 11.314, -9.899, (5 * pi) / 4, 15.033],
    [2, 'security', 16, 0, pi, 16],
    [3, 'implement', 11.314, 9.899, (3 * pi) / 4, 15.033],
    [4, 'frontend', 0, 14, pi / 2, 14],
    [5, 'verify', -11.314, 9.899, pi / 4, 15.033],
    [6, 'review', -16, 0, 0, 16],
    [7, 'audit', -11.314, -9.899, -pi / 4, 15.033],
  ])('stage %i (%s) stands at (%f, %f), turned %f, its beam %f long', (index, key, x, z, rotation, beam) => {
    const place = ringPlace(index);
    expect(place.x).toBeCloseTo(x, 3);
    expect(place.z).toBeCloseTo(z, 3);
    expect(place.rotation).toBeCloseTo(rotation, 6);
    expect(beamLength(place)).toBeCloseTo(beam, 3);
    expect(sceneStages[index]?.key).toBe(key);
  });
});

describe('stageForRole', () => {
  it.each([
    ['spec', 0],
    ['test_spec', 1],
    ['security_spec', 2],
    ['security', 2],
    ['implement', 3],
    ['frontend', 4],
    ['verify', 5],
    ['review', 6],
    ['audit', 7],
    ['planner', 3],
    ['', 3],
    [undefined, 3],
    ['toString', 3],
  ])('%s → %i', (role, stage) => {
    expect(stageForRole(role)).toBe(stage);
  });
});

describe('runsByStage', () => {
  it('puts a run awaiting review at its own desk and once at the review desk', () => {
    const awaiting = run('a', { pipelineRole: 'implement', status: 'awaiting_review' });
    const reviewer = run('r', { pipelineRole: 'review', status: 'awaiting_review' });
    const stray = run('s', { pipelineRole: 'planner' });
    const grouped = runsByStage([awaiting, reviewer, stray]);
    expect(grouped.get(3)?.map((entry) => entry.id)).toEqual(['a', 's']);
    expect(grouped.get(6)?.map((entry) => entry.id)).toEqual(['r', 'a']);
    expect(grouped.get(0)).toBeUndefined();
  });
});

describe('a desk', () => {
  it.each([
    [[], 'STANDBY'],
    [[run('1', { status: 'awaiting_review' })], '1 TASK(S)'],
    [[run('1', { status: 'completed' }), run('2', { status: 'failed' })], '2 TASK(S)'],
    [[run('1'), run('2', { status: 'completed' }), run('3')], '2 ACTIVE'],
  ] as Array<[AgentRun[], string]>)('with %j shows %s', (runs, text) => {
    expect(screenStatus(deskFacts(runs), runs.length)).toBe(text);
  });

  it('stands five markers 1.2 apart about its centre', () => {
    expect([0, 1, 2, 3, 4].map((position) => markerX(position, 5))).toEqual([-2.4, -1.2, 0, 1.2, 2.4]);
    expect(markerX(0, 1)).toBe(0);
  });

  it('is awaiting with a run awaiting review, occupied but not busy', () => {
    expect(deskFacts([run('1', { status: 'awaiting_review' })])).toEqual({ busy: false, occupied: true, awaiting: true, running: 0 });
  });
});

describe('safeColor', () => {
  it.each([
    ['#FFB800', '#ffb800'],
    ['#abc', '#aabbcc'],
    ['red', '#ff0000'],
    ['rgb(0, 255, 0)', '#00ff00'],
    ['not a colour', '#404050'],
    ['#12345', '#404050'],
    ['', '#404050'],
    [undefined, '#404050'],
  ])('%s → %s', (text, hex) => {
    expect(`#${safeColor(text).getHexString()}`).toBe(hex);
  });
});

describe('formatCount', () => {
  it.each([
    [1500, '1.5K'],
    [999999, '1000.0K'],
    [2500000, '2.5M'],
    [999, '999'],
    [0, '0'],
  ])('%i → %s', (value, text) => {
    expect(formatCount(value)).toBe(text);
  });
});

describe('the keys', () => {
  const idle: KeyViewState = { promptOpen: false, selectedStage: null, reviewQueueLength: 0 };
  it.each([
    ['h', idle, 'toggleHud', true, true],
    ['H', idle, 'toggleHud', true, true],
    ['f', idle, 'toggleFullscreen', true, true],
    ['m', idle, 'togglePrompt', true, true],
    ['r', idle, 'none', true, true],
    ['r', { ...idle, reviewQueueLength: 2 }, 'openReview', true, true],
    ['l', idle, 'toggleLayout', true, true],
    ['Escape', { promptOpen: true, selectedStage: 3, reviewQueueLength: 0 }, 'closePrompt', false, true],
    ['Escape', { ...idle, selectedStage: 3 }, 'clearSelection', false, true],
    ['Escape', idle, 'leave', false, false],
    ['1', idle, 'chooseStage', true, false],
    ['8', idle, 'chooseStage', true, false],
    ['9', idle, 'none', false, false],
    ['0', idle, 'none', false, false],
    ['w', idle, 'pan', false, true],
    ['x', idle, 'none', false, false],
  ] as Array<[string, KeyViewState, string, boolean, boolean]>)('%s with %j: %s, prevented %s, stopped %s', (key, view, kind, prevent, stop) => {
    const outcome = commandCenterKey(key, false, view);
    expect(outcome.action.kind).toBe(kind);
    expect(outcome.prevent).toBe(prevent);
    expect(outcome.stop).toBe(stop);
  });

  it('chooses stage n - 1 for the key n', () => {
    expect(commandCenterKey('1', false, idle).action).toEqual({ kind: 'chooseStage', index: 0 });
    expect(commandCenterKey('8', false, idle).action).toEqual({ kind: 'chooseStage', index: 7 });
  });

  it('presses W, A, S and D as the arrow keys', () => {
    expect(['w', 'a', 's', 'd'].map((key) => commandCenterKey(key, false, idle).action)).toEqual([
      { kind: 'pan', key: 'ArrowUp' },
      { kind: 'pan', key: 'ArrowLeft' },
      { kind: 'pan', key: 'ArrowDown' },
      { kind: 'pan', key: 'ArrowRight' },
    ]);
  });

  it('leaves every key aimed at a text field alone', () => {
    for (const key of ['h', 'f', 'm', 'r', 'l', 'Escape', '1', 'w']) {
      expect(commandCenterKey(key, true, { promptOpen: true, selectedStage: 2, reviewQueueLength: 1 })).toEqual({
        action: { kind: 'none' },
        prevent: false,
        stop: false,
      });
    }
  });

  it('leaves presses in a dialog over the view to the dialog, but not those in its own prompt', () => {
    document.body.innerHTML =
      '<div id="view"><div role="dialog"><button id="inPrompt"></button></div><canvas id="canvas"></canvas></div>' +
      '<div role="dialog"><button id="inDialog"></button></div><div data-modal-open=""><span id="inModal"></span></div>';
    const view = document.getElementById('view');
    const at = (id: string) => takesKeysItself(document.getElementById(id), view);
    expect([at('inDialog'), at('inModal'), at('inPrompt'), at('canvas')]).toEqual([true, true, false, false]);
    expect(takesKeysItself(document.body, view)).toBe(false);
    expect(takesKeysItself(document.createElement('input'), view)).toBe(true);
  });

  it('chooses the selected stage again to clear it', () => {
    expect(toggledStage(null, 2)).toBe(2);
    expect(toggledStage(2, 2)).toBeNull();
    expect(toggledStage(2, 5)).toBe(5);
  });
});
