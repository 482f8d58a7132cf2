import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../shell/apiFetch';
import { useEventStreamStore } from '../../shell/eventStream';
import { FakeSocket, installFakeSocket } from '../../shell/testSocket';
import TakeoverChat from './TakeoverChat';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

afterEach(() => {
  useEventStreamStore.getState().disconnect();
  vi.mocked(apiFetch).mockReset();
});

describe('TakeoverChat', () => {
  it('stays paused with the error of a refused start', async () => {
    vi.mocked(apiFetch).mockResolvedValue(json({ error: 'Task not found' }, 404));
    render(<TakeoverChat taskId="../x" adapter="claude" />);
    expect(screen.getByTestId('takeover-input')).toHaveAttribute('placeholder', 'Chat is connecting');
    await waitFor(() => expect(screen.getByTestId('takeover-input')).toHaveAttribute('placeholder', 'Chat is paused'));
    expect(screen.getByTestId('takeover-entry')).toHaveTextContent('Error: Task not found');
    expect(vi.mocked(apiFetch)).toHaveBeenCalledWith('/api/chat/..%2Fx/start', { method: 'POST' });
    expect(screen.queryByTestId('takeover-close')).toBeNull();
  });

  it('sends over the socket while connected, streams the reply into one bubble and pauses with Ctrl+.', async () => {
    installFakeSocket();
    useEventStreamStore.getState().connect('ws://127.0.0.1:1/ws');
    act(() => FakeSocket.latest().open());
    vi.mocked(apiFetch).mockResolvedValue(json({ ok: true }));
    render(<TakeoverChat taskId="t1" adapter="codex" />);
    const input = screen.getByTestId('takeover-input');
    await waitFor(() => expect(input).toBeEnabled());
    fireEvent.change(input, { target: { value: '  Add a test  ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(JSON.parse(FakeSocket.latest().sent.at(-1)!)).toEqual({ type: 'chat:send', taskId: 't1', message: 'Add a test' });
    expect(input).toHaveValue('');
    act(() => {
      for (const delta of ['Sure', ', ', 'done']) FakeSocket.latest().receive({ type: 'chat:stream', taskId: 't1', delta });
    });
    expect(screen.getByTestId('takeover-streaming')).toHaveTextContent('Sure, done|');
    act(() => FakeSocket.latest().receive({ type: 'chat:message', taskId: 't1', role: 'agent', content: 'Sure, done' }));
    expect(screen.queryByTestId('takeover-streaming')).toBeNull();
    expect(screen.getAllByTestId('takeover-entry').map((entry) => entry.dataset.role)).toEqual(['user', 'agent']);
    fireEvent.keyDown(input, { key: '.', ctrlKey: true });
    expect(vi.mocked(apiFetch)).toHaveBeenLastCalledWith('/api/chat/t1/pause', { method: 'POST' });
  });

  it('posts a message when no socket is open and ends the waiting when the post is refused', async () => {
    useEventStreamStore.getState().setConnected(false);
    vi.mocked(apiFetch).mockImplementation(async (path) => (path.endsWith('/send') ? json({ error: 'Chat is busy' }, 409) : json({})));
    render(<TakeoverChat taskId="t1" adapter="claude" />);
    const input = screen.getByTestId('takeover-input');
    await waitFor(() => expect(input).toBeEnabled());
    fireEvent.change(input, { target: { value: 'hello' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(vi.mocked(apiFetch)).toHaveBeenCalledWith('/api/chat/t1/send', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{"message":"hello"}',
    });
    await waitFor(() => expect(screen.getAllByTestId('takeover-entry')).toHaveLength(2));
    expect(screen.getAllByTestId('takeover-entry')[1]).toHaveTextContent('Error: Chat is busy');
  });
});
