import { describe, expect, it } from 'vitest';
import {
  isSwarmInProgress,
  readQuickLaunchSuggestions,
  readSandboxChange,
  readSpec,
  readSwarm,
  readTranscript,
  transcriptSpeaker,
} from './goalWorkspaceRecords';

describe('goal workspace records', () => {
  it('reads a spec with empty text for what is missing, and refuses one without an id', () => {
    expect(readSpec({ id: 'spec-1', status: 'draft' })).toEqual({
      id: 'spec-1',
      goal_id: '',
      title: '',
      agent_role: '',
      status: 'draft',
      content: '',
    });
    expect(readSpec({ status: 'draft' })).toBeNull();
    expect(readSpec('spec-1')).toBeNull();
  });

  it('reads a swarm whose lists are always present', () => {
    const swarm = readSwarm({
      id: 'swarm-1',
      status: 'merging',
      agentCount: 3,
      partitions: [{ id: 'p1', adapter: 'gemini', status: 'verified', tokensUsed: 1500 }, { adapter: 'x' }],
    });
    expect(swarm).toEqual({
      id: 'swarm-1',
      status: 'merging',
      agentCount: 3,
      partitionStrategy: 'auto',
      partitions: [{ id: 'p1', adapter: 'gemini', description: undefined, status: 'verified', mergeOrder: 0, tokensUsed: 1500 }],
      conflicts: [],
    });
    expect(swarm && isSwarmInProgress(swarm)).toBe(true);
    expect(isSwarmInProgress({ status: 'complete' })).toBe(false);
  });

  it.each([
    { change: { path: 'a.ts', changeType: 'added', linesAdded: 4, linesRemoved: 0 }, type: 'added', added: 4, removed: 0 },
    { change: { path: 'b.ts', changeType: 'copied', linesAdded: 1.7, linesRemoved: -2 }, type: 'modified', added: 1, removed: 0 },
    { change: { path: 'c.ts' }, type: 'modified', added: 0, removed: 0 },
  ])('reads the change of $change.path as $type', ({ change, type, added, removed }) => {
    expect(readSandboxChange(change)).toEqual({ path: change.path, changeType: type, linesAdded: added, linesRemoved: removed });
  });

  it.each([
    { name: 'a bare array', answer: [{ role: 'agent', content: 'hi' }, { id: 'm2', role: 'user' }] },
    { name: 'the list under data', answer: { data: [{ role: 'agent', content: 'hi' }, { id: 'm2', role: 'user' }] } },
  ])('reads a transcript that comes as $name alike', ({ answer }) => {
    expect(readTranscript(answer)).toEqual([
      { id: '0', role: 'agent', content: 'hi', ts: undefined },
      { id: 'm2', role: 'user', content: '', ts: undefined },
    ]);
  });

  it('reads an answer that is neither as an empty transcript, and sorts roles into speakers', () => {
    expect(readTranscript({ messages: [] })).toEqual([]);
    expect(readTranscript(null)).toEqual([]);
    expect(['agent', 'assistant', 'hitl', 'user', 'system', 'tool'].map(transcriptSpeaker)).toEqual([
      'agent',
      'agent',
      'human',
      'human',
      'system',
      'system',
    ]);
  });

  it('keeps Quick Launch suggestions with a label and a prompt, each label once', () => {
    expect(
      readQuickLaunchSuggestions({
        suggestions: [
          { label: 'Tests', prompt: 'Add tests' },
          { label: 'Tests', prompt: 'Again' },
          { label: 'Empty' },
          { label: 'Docs', prompt: 'Write docs' },
        ],
      }),
    ).toEqual([
      { label: 'Tests', prompt: 'Add tests' },
      { label: 'Docs', prompt: 'Write docs' },
    ]);
    expect(readQuickLaunchSuggestions({})).toEqual([]);
  });
});
