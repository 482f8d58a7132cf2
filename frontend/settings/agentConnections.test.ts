import { describe, expect, it } from 'vitest';
import type { AdapterHealth } from '../shell/records/serverRecords';
import { addressWithoutScheme, connectionsSubtitle, showsNoCliNotice } from './agentConnections';

const entry = (name: string, available: boolean): AdapterHealth => ({ name, available });

describe('the Agent Connections subtitle and notice', () => {
  it.each([
    { adapters: [], subtitle: 'Checking for local agent CLIs...', notice: false },
    {
      adapters: [entry('claude', false), entry('gemini', false), entry('codex', false)],
      subtitle: 'No agent CLIs detected. Install at least one to start building.',
      notice: true,
    },
    // Only the three local CLIs count: a custom agent or a cloud model does not.
    {
      adapters: [entry('claude', false), entry('agent-1', true), entry('cloud:kimi-k2.5', true)],
      subtitle: 'No agent CLIs detected. Install at least one to start building.',
      notice: true,
    },
    { adapters: [entry('claude', false), entry('codex', true)], subtitle: '1 CLI detected. Others are optional.', notice: false },
    {
      adapters: [entry('claude', true), entry('gemini', true), entry('codex', true)],
      subtitle: '3 CLIs detected.',
      notice: false,
    },
  ])('$subtitle', ({ adapters, subtitle, notice }) => {
    expect(connectionsSubtitle(adapters)).toBe(subtitle);
    expect(showsNoCliNotice(adapters)).toBe(notice);
  });

  it('shows an install address without its scheme', () => {
    expect(addressWithoutScheme('https://github.com/openai/codex')).toBe('github.com/openai/codex');
  });
});
