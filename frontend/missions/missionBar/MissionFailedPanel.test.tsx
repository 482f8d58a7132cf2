import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MissionFailedPanel } from './MissionFailedPanel';
import { activeRun, sentTo, setRun, stubSidecar } from './testSidecar';

afterEach(() => vi.unstubAllGlobals());

describe('the failed mission panel', () => {
  it('retries on the agent asked for and then names the agent the sidecar ran it on', async () => {
    setRun({ phase: 'error', missionId: 'm1', adapter: 'claude', intent: 'Break this', errorMessage: 'The agent exited with status 1.' });
    stubSidecar({
      'GET /api/adapters/available': { status: 200, body: { available: ['claude', 'codex'] } },
      'POST /api/missions': { status: 201, body: { id: 'm2', assignedAdapter: 'demo' } },
    });
    render(<MissionFailedPanel onClose={vi.fn()} />);
    expect(screen.queryByRole('button', { name: 'Try with claude' })).toBeNull();
    fireEvent.click(await screen.findByRole('button', { name: 'Try with codex' }));
    await waitFor(() => expect(activeRun()).toMatchObject({ phase: 'running', missionId: 'm2', adapter: 'demo' }));
    expect(sentTo('POST', '/api/missions').map((entry) => entry.body)).toEqual([
      { intent: 'Break this', mode: 'standard', contextInherit: false, sandboxWrite: false, adapter: 'codex' },
    ]);
  });
});
