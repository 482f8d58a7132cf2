import { describe, expect, it } from 'vitest';
import type { SandboxWorkspace } from '../../shell/records/serverRecords';
import { activeWorkspaces, engineOptions, resourceValue, workspaceSummary } from './workspaceIsolation';

const workspace = (id: string, status: string, created_at: string): SandboxWorkspace => ({
  id,
  label: id,
  status,
  files_changed: 0,
  lines_added: 0,
  lines_removed: 0,
  created_at,
});

describe('workspace isolation', () => {
  it('offers WSL only on Windows', () => {
    expect(engineOptions(false).map((option) => option.value)).toEqual(['worktree', 'docker', 'qemu']);
    expect(engineOptions(true).map((option) => option.label)).toEqual(['Git Worktree', 'Docker', 'QEMU', 'WSL']);
  });

  it.each([
    ['', 2048, 2048],
    ['0', 2048, 2048],
    ['abc', 30, 30],
    ['300', 2048, 300],
    ['99999', 2048, 99999],
  ])('saves the typed %j as %i → %i', (text, fallback, saved) => {
    expect(resourceValue(text, fallback)).toBe(saved);
  });

  it('lists the active workspaces newest first and counts the ended ones', () => {
    const list = [
      workspace('january', 'active', '2025-01-02T00:00:00.000Z'),
      workspace('gone', 'discarded', '2025-04-01T00:00:00.000Z'),
      workspace('march', 'reviewing', '2025-03-01T00:00:00.000Z'),
      workspace('february', 'ready', '2025-02-10T00:00:00.000Z'),
      workspace('merged', 'applied', '2025-05-01T00:00:00.000Z'),
    ];
    expect(activeWorkspaces(list).map((entry) => entry.id)).toEqual(['march', 'february', 'january']);
    expect(workspaceSummary(list)).toBe('1 discarded, 1 applied');
    expect(workspaceSummary([workspace('merged', 'applied', '2025-05-01T00:00:00.000Z')])).toBe('0 discarded, 1 applied');
    expect(workspaceSummary(list.slice(0, 1))).toBeNull();
  });
});
