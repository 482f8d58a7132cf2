import type { SandboxWorkspace } from '../../shell/records/serverRecords';

export interface EngineOption {
  value: string;
  label: string;
}

/** The engines offered; WSL only on Windows. */
export function engineOptions(windows: boolean): EngineOption[] {
  const options = [
    { value: 'worktree', label: 'Git Worktree' },
    { value: 'docker', label: 'Docker' },
    { value: 'qemu', label: 'QEMU' },
  ];
  return windows ? [...options, { value: 'wsl', label: 'WSL' }] : options;
}

/** A resource field's value as saved: the whole number typed, `fallback` for empty, unparsable or 0. Not clamped. */
export function resourceValue(text: string, fallback: number): number {
  const value = Number.parseInt(text, 10);
  return Number.isNaN(value) || value === 0 ? fallback : value;
}

function endedActiveLife(status: string): boolean {
  return status === 'discarded' || status === 'applied';
}

/** The workspaces still active, newest first by their creation time's text. */
export function activeWorkspaces(workspaces: SandboxWorkspace[]): SandboxWorkspace[] {
  return workspaces
    .filter((workspace) => !endedActiveLife(workspace.status))
    .sort((first, second) => second.created_at.localeCompare(first.created_at));
}

/** "N discarded, M applied" while any workspace ended so; null otherwise. */
export function workspaceSummary(workspaces: SandboxWorkspace[]): string | null {
  const discarded = workspaces.filter((workspace) => workspace.status === 'discarded').length;
  const applied = workspaces.filter((workspace) => workspace.status === 'applied').length;
  return discarded + applied > 0 ? `${discarded} discarded, ${applied} applied` : null;
}

export const engineDescriptions: Record<string, string> = {
  worktree:
    'Branch-level isolation via git worktrees. Agent changes happen in a separate branch and are merged on approval. No additional software required.',
  docker:
    'Full process and filesystem isolation. Each agent session runs in an ephemeral container with its own network and resource limits. Works with Docker Desktop, Colima, or OrbStack -- no additional permissions needed.',
  qemu: 'Full hardware virtualization with memory snapshots. Strongest isolation but slower boot times.',
  wsl: "Run the agent's workspace inside a WSL distro. Ideal on Windows when your toolchain lives in Linux already — the workspace is a Linux directory, so file ops, package managers, and shell tools all run natively. Pick the distro in the sub-options below.",
};
