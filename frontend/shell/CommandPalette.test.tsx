import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandPalette } from './CommandPalette';
import { useMissionStore } from './missionStore';
import { takeSettingsScrollTarget } from './settingsScrollTarget';

const allIds = [
  'new-mission',
  'import-paper',
  'papers',
  'floor',
  'floor3d',
  'agentflow',
  'vault',
  'ledger',
  'sessions',
  'activity',
  'sandboxes',
  'security',
  'reflect',
  'learning-mode',
  'settings',
  'settings:agent-connections',
  'settings:custom-agents',
  'settings:pipeline-profiles',
  'settings:model-selection',
  'settings:agent-pool',
  'settings:token-budget',
  'settings:github',
  'settings:remote-hosts',
  'settings:instructions',
  'settings:workspace-isolation',
  'settings:desktop',
  'settings:updates',
  'settings:notifications',
  'settings:browser-access',
  'settings:server',
  'bug-report',
];

function drawPalette(open = true) {
  const steps: string[] = [];
  const onClose = vi.fn(() => steps.push('close'));
  // What the navigation would find left for the settings view at the moment it is called.
  const onSelect = vi.fn((view: string) => steps.push(`select ${view} ${String(readScrollTarget())}`));
  const view = render(<CommandPalette open={open} onClose={onClose} onSelect={onSelect} />);
  return {
    steps,
    onClose,
    onSelect,
    setOpen: (next: boolean) => view.rerender(<CommandPalette open={next} onClose={onClose} onSelect={onSelect} />),
  };
}

function readScrollTarget(): unknown {
  return (window as unknown as Record<string, unknown>).__kestrune_settings_scroll_to;
}

const query = () => screen.getByTestId('palette-query');
const type = (text: string) => fireEvent.change(query(), { target: { value: text } });
const shownIds = () => screen.queryAllByTestId('palette-item').map((row) => row.dataset.itemId);
const selectedId = () =>
  screen
    .queryAllByTestId('palette-item')
    .find((row) => row.getAttribute('aria-selected') === 'true')
    ?.dataset.itemId;
const press = (key: string) => fireEvent.keyDown(query(), { key });
const row = (id: string) => {
  const found = screen.getAllByTestId('palette-item').find((candidate) => candidate.dataset.itemId === id);
  if (!found) throw new Error(`no row ${id}`);
  return found;
};

beforeEach(() => {
  useMissionStore.setState({ barOpen: false });
});

afterEach(() => {
  takeSettingsScrollTarget();
});

describe('CommandPalette rows', () => {
  it.each<[string, number, string[]]>([
    ['', 31, allIds],
    ['SETTINGS', 16, allIds.filter((id) => id.startsWith('settings'))],
    ['floor', 2, ['floor', 'floor3d']],
    ['arXiv', 0, []],
    [' floor', 0, []],
    ['OBSERV', 1, ['ledger']],
    ['ledger', 0, []],
    ['(3d)', 1, ['floor3d']],
  ])('the query %j shows %i rows, in list order', (text, count, ids) => {
    drawPalette();
    type(text);
    expect(shownIds()).toEqual(ids);
    expect(ids).toHaveLength(count);
    expect(selectedId()).toBe(ids[0]);
  });

  it('draws each row with its mark, label and description, the hints with the modifier', () => {
    drawPalette();
    expect(row('new-mission')).toHaveTextContent('MNew MissionKestrune a quick mission to any agent (Ctrl+M)');
    expect(row('learning-mode')).toHaveTextContent('Real-time agent decision observation panel (Ctrl+L)');
    expect(row('bug-report')).toHaveTextContent('!Report an IssueSubmit a bug report with diagnostics (Ctrl+Shift+>)');
    expect(row('settings:instructions')).toHaveTextContent('SSettings: Project InstructionsAgent context files per project');
    expect(query()).toHaveAttribute('placeholder', 'Where to?');
    expect(screen.getByRole('dialog')).toHaveTextContent('Ctrl+K');
  });

  it('takes the focus into the query field when it opens', () => {
    const palette = drawPalette(false);
    expect(screen.queryByTestId('command-palette')).toBeNull();
    palette.setOpen(true);
    expect(query()).toHaveFocus();
  });
});

describe('CommandPalette keys', () => {
  it('moves with the arrows but never past either end', () => {
    drawPalette();
    press('ArrowUp');
    expect(selectedId()).toBe('new-mission');
    press('ArrowDown');
    press('ArrowDown');
    expect(selectedId()).toBe('papers');
    press('ArrowUp');
    expect(selectedId()).toBe('import-paper');

    type('floor');
    expect(selectedId()).toBe('floor');
    for (let n = 0; n < 4; n++) press('ArrowDown');
    expect(selectedId()).toBe('floor3d');
  });

  it('prevents the default of the arrows, so the caret stays in the field', () => {
    drawPalette();
    expect(fireEvent.keyDown(query(), { key: 'ArrowDown' })).toBe(false);
    expect(fireEvent.keyDown(query(), { key: 'ArrowUp' })).toBe(false);
  });

  it('chooses the selected row on Enter', () => {
    const palette = drawPalette();
    type('floor');
    press('ArrowDown');
    press('Enter');
    expect(palette.steps).toEqual(['select floor3d undefined', 'close']);
  });

  it('does nothing with no row shown, and selects the first row again on the next edit', () => {
    const palette = drawPalette();
    type('nothing like this');
    press('ArrowDown');
    press('ArrowUp');
    press('Enter');
    expect(palette.steps).toEqual([]);
    type('vault');
    expect(selectedId()).toBe('vault');
  });

  it('takes Escape before the page does while open, and leaves it alone when closed', () => {
    const pageListener = vi.fn();
    window.addEventListener('keydown', pageListener);
    const palette = drawPalette();
    expect(fireEvent.keyDown(query(), { key: 'Escape' })).toBe(false);
    expect(palette.onClose).toHaveBeenCalledTimes(1);
    expect(pageListener).not.toHaveBeenCalled();

    palette.setOpen(false);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(palette.onClose).toHaveBeenCalledTimes(1);
    expect(pageListener).toHaveBeenCalledTimes(1);
    window.removeEventListener('keydown', pageListener);
  });

  it('opens afresh: full list, first row, empty query', () => {
    const palette = drawPalette();
    type('settings');
    press('ArrowDown');
    palette.setOpen(false);
    palette.setOpen(true);
    expect(query()).toHaveValue('');
    expect(shownIds()).toEqual(allIds);
    expect(selectedId()).toBe('new-mission');
  });
});

describe('CommandPalette choices', () => {
  function recordPageEvents(steps: string[]) {
    const names = ['kestrune:bug-report', 'kestrune:reflect-open', 'kestrune:learning-mode'];
    const listener = (event: Event) => steps.push(`event ${event.type} ${String((event as CustomEvent).detail)}`);
    for (const name of names) window.addEventListener(name, listener);
    const stopBar = useMissionStore.subscribe((state, before) => {
      if (state.barOpen && !before.barOpen) steps.push('open mission bar');
    });
    return () => {
      for (const name of names) window.removeEventListener(name, listener);
      stopBar();
    };
  }

  it.each<[string, string[]]>([
    ['new-mission', ['close', 'open mission bar']],
    ['bug-report', ['close', 'event kestrune:bug-report null']],
    ['reflect', ['close', 'event kestrune:reflect-open null']],
    ['learning-mode', ['close', 'event kestrune:learning-mode null']],
    ['settings:remote-hosts', ['select settings remote-hosts', 'close']],
    ['settings:workspace-isolation', ['select settings workspace-isolation', 'close']],
    ['settings', ['select settings undefined', 'close']],
    ['sandboxes', ['select sandboxes undefined', 'close']],
    ['ledger', ['select ledger undefined', 'close']],
  ])('%s does %j', (id, expected) => {
    const palette = drawPalette();
    const stop = recordPageEvents(palette.steps);
    fireEvent.click(row(id));
    stop();
    expect(palette.steps).toEqual(expected);
  });

  it('finds "remote" and opens the settings at the remote hosts on Enter', () => {
    const palette = drawPalette();
    type('remote');
    expect(shownIds()).toEqual(['settings:remote-hosts']);
    press('Enter');
    expect(palette.steps).toEqual(['select settings remote-hosts', 'close']);
  });

  it('closes and leaves the paper import dialog open, which closes on its own', () => {
    const palette = drawPalette();
    fireEvent.click(row('import-paper'));
    expect(palette.steps).toEqual(['close']);
    palette.setOpen(false);
    expect(screen.queryByTestId('command-palette')).toBeNull();
    const dialog = screen.getByTestId('paper-import-modal');
    expect(dialog).toHaveTextContent('Import Research Paper');

    palette.setOpen(true);
    expect(screen.getByTestId('paper-import-modal')).toBe(dialog);
    palette.setOpen(false);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByTestId('paper-import-modal')).toBeNull();
  });
});

describe('CommandPalette pointer', () => {
  it('lights a row under the pointer without moving the selection', () => {
    drawPalette();
    fireEvent.mouseEnter(row('vault'));
    expect(row('vault').style.background).not.toBe('transparent');
    expect(selectedId()).toBe('new-mission');
    fireEvent.mouseLeave(row('vault'));
    expect(row('vault').style.background).toBe('transparent');
  });

  it('closes on a click on the backdrop, not inside the panel', () => {
    const palette = drawPalette();
    fireEvent.click(screen.getByRole('dialog'));
    fireEvent.click(query());
    expect(palette.onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('command-palette'));
    expect(palette.onClose).toHaveBeenCalledTimes(1);
  });
});
