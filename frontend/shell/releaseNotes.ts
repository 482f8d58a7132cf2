// The release history shown in the changelog, newest first. Each entry's notes are sections of a
// bold heading line and bullet lines, one empty line apart.
import type { UpdateChannel } from './appUpdates';

export interface ReleaseNote {
  version: string;
  channel: UpdateChannel;
  /** Year-month-day. */
  date: string;
  /** Markdown. */
  notes: string;
}

export const releaseNotes: readonly ReleaseNote[] = [
  {
    version: '0.1.5',
    channel: 'stable',
    date: '2026-04-21',
    notes: `**Reliability**
- Agent CLI detection now survives cold-start races. If Claude, Codex, or Gemini briefly doesn't answer on launch, Kestrune retries instead of caching "not installed".
- Settings diagnostics no longer surface "Unexpected token '<'" when a response round-trips through a transport that strips its content-type header. Valid JSON bodies are accepted whatever header they arrive with.
- The version shown in the app, the installer, and the auto-updater are now always in sync with the published release.

**Windows**
- Missions kestrune without the previous "failed to start mission — is the server running?" false alarm.
- Custom Agents → Add Agent has a WSL toggle so CLIs installed inside a distro are one click away.
- Workspace Isolation offers a WSL engine and an optional Docker-via-WSL path.
- Agent dropdowns no longer list CLIs that aren't actually installed.

**Updates & changelog**
- "What's new" opens an in-app modal with proper formatting.
- "View changelog" opens the full release history in-app, including the channel you're on.
- Install failures surface the real error instead of silently reverting.

**Open folder**
- GitHub import and Open folder fall back to an in-app directory browser when the native picker isn't available. You're no longer stuck typing an absolute path.

**About**
- A clear "No agent CLIs detected — install one, then open Settings" callout replaces the ambiguous empty list when nothing is configured.

**Missions**
- Picking an adapter now turns off auto-model so your explicit choice sticks.
- Rate-limited runs that fall back to cloud models correctly pass attached images through to vision-capable models.

**Notifications**
- Toggling desktop notifications on fires a confirmation notification so you know permissions are wired up.

**Performance**
- Start-up runs fewer redundant checks.`,
  },
  {
    version: '0.1.4',
    channel: 'stable',
    date: '2026-04-15',
    notes: `**Platform**
- Windows installer, Linux AppImage, deb, and rpm joined the release matrix alongside the macOS dmg.
- Auto-update wired up for both stable and preview channels.

**Pipeline**
- Goal → Spec → Task → Agent pipeline with pluggable profiles per pipeline role.
- Human-in-the-loop gates with blast-radius annotation and security scan surfacing.

**Resume**
- Rate-limited runs capture a worktree snapshot and a platform summary so the next agent picks up without redoing work.`,
  },
];
