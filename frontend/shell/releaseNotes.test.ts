import { describe, expect, it } from 'vitest';
import { releaseNotes } from './releaseNotes';

const headings = (notes: string) => notes.split('\n').filter((line) => line.startsWith('**'));
const bullets = (notes: string) => notes.split('\n').filter((line) => line.startsWith('- '));

describe('the release history', () => {
  it('holds the two stable releases, newest first', () => {
    expect(releaseNotes.map(({ version, channel, date }) => [version, channel, date])).toEqual([
      ['0.1.5', 'stable', '2026-04-21'],
      ['0.1.4', 'stable', '2026-04-15'],
    ]);
  });

  it('writes every entry as bold headings with bullets, sections one empty line apart', () => {
    for (const { notes } of releaseNotes) {
      expect(notes).toBe(notes.trim());
      for (const section of notes.split('\n\n')) {
        const [heading, ...items] = section.split('\n');
        expect(heading).toMatch(/^\*\*[^*]+\*\*$/);
        expect(items.length).toBeGreaterThan(0);
        for (const item of items) expect(item).toMatch(/^- \S/);
      }
    }
  });

  it('has the headings and lines of each release as published', () => {
    const [latest, previous] = releaseNotes;
    expect(headings(latest!.notes)).toEqual([
      '**Reliability**',
      '**Windows**',
      '**Updates & changelog**',
      '**Open folder**',
      '**About**',
      '**Missions**',
      '**Notifications**',
      '**Performance**',
    ]);
    expect(bullets(latest!.notes)).toHaveLength(16);
    expect(bullets(latest!.notes)).toEqual(
      expect.arrayContaining([
        '- Agent CLI detection now survives cold-start races. If Claude, Codex, or Gemini briefly doesn\'t answer on launch, Kestrune retries instead of caching "not installed".',
        '- Settings diagnostics no longer surface "Unexpected token \'<\'" when a response round-trips through a transport that strips its content-type header. Valid JSON bodies are accepted whatever header they arrive with.',
        '- Missions kestrune without the previous "failed to start mission — is the server running?" false alarm.',
        '- Custom Agents → Add Agent has a WSL toggle so CLIs installed inside a distro are one click away.',
        '- "What\'s new" opens an in-app modal with proper formatting.',
        '- A clear "No agent CLIs detected — install one, then open Settings" callout replaces the ambiguous empty list when nothing is configured.',
        '- Start-up runs fewer redundant checks.',
      ]),
    );
    expect(previous!.notes).toBe(
      [
        '**Platform**',
        '- Windows installer, Linux AppImage, deb, and rpm joined the release matrix alongside the macOS dmg.',
        '- Auto-update wired up for both stable and preview channels.',
        '',
        '**Pipeline**',
        '- Goal → Spec → Task → Agent pipeline with pluggable profiles per pipeline role.',
        '- Human-in-the-loop gates with blast-radius annotation and security scan surfacing.',
        '',
        '**Resume**',
        '- Rate-limited runs capture a worktree snapshot and a platform summary so the next agent picks up without redoing work.',
      ].join('\n'),
    );
  });
});
