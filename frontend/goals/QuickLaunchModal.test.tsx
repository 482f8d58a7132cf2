import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { type TestSidecar, testSidecar } from '../settings/testSidecar';
import { apiFetch } from '../shell/apiFetch';
import QuickLaunchModal from './QuickLaunchModal';

vi.mock('../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;

beforeEach(() => {
  vi.useFakeTimers();
  sidecar = testSidecar(apiFetch);
  sidecar.answer('GET /api/quick-launch/suggestions?projectId=project-1', {
    body: { suggestions: [{ label: 'Add tests', prompt: 'Add unit tests.' }] },
  });
  sidecar.answer('GET /api/adapters/vision', { body: { visionAvailable: false } });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const chips = () =>
  screen.queryAllByTestId(/^quick-launch-adapter-/).map((chip) => [chip.textContent, chip.getAttribute('aria-pressed')]);

function sheet(open = true) {
  const onClose = vi.fn();
  const view = render(<QuickLaunchModal open={open} onClose={onClose} projectId="project-1" projectName="Shop" />);
  const reopen = async () => {
    view.rerender(<QuickLaunchModal open={false} onClose={onClose} projectId="project-1" projectName="Shop" />);
    view.rerender(<QuickLaunchModal open onClose={onClose} projectId="project-1" projectName="Shop" />);
    await flush();
  };
  return { onClose, reopen };
}

async function launch(prompt: string) {
  fireEvent.change(screen.getByTestId('quick-launch-input'), { target: { value: prompt } });
  fireEvent.keyDown(screen.getByTestId('quick-launch-input'), { key: 'Enter' });
  await flush();
}

describe('the offered adapters', () => {
  test('seven available give five chips, and the first is chosen when the old choice is gone', async () => {
    sidecar.answer('GET /api/adapters/available', { body: { available: ['gemini', 'codex', 'a1', 'a2', 'a3', 'a4', 'a5'] } });
    sidecar.answer('POST /api/quick-launch', { body: { goalId: 'goal-1' } });
    sheet();
    await flush();
    expect(chips()).toEqual([
      ['gemini', 'true'],
      ['codex', 'false'],
      ['a1', 'false'],
      ['a2', 'false'],
      ['a3', 'false'],
    ]);
    await launch('Add a login page');
    expect(sidecar.requests.find((request) => request.method === 'POST')?.body).toEqual({
      projectId: 'project-1',
      prompt: 'Add a login page',
      adapter: 'gemini',
    });
  });

  test.each([
    { name: 'an empty list', reply: { body: { available: [] } } },
    { name: 'a missing list', reply: { body: {} } },
    { name: 'a failed read', reply: new Error('offline') },
  ])('$name keeps the chosen adapter and its chips', async ({ reply }) => {
    let answers: Array<unknown> = [{ body: { available: ['codex', 'gemini'] } }, reply];
    sidecar.answer('GET /api/adapters/available', () => answers.shift() as never);
    sidecar.answer('POST /api/quick-launch', { body: { goalId: 'goal-1' } });
    const { reopen } = sheet();
    await flush();
    fireEvent.click(screen.getByTestId('quick-launch-adapter-gemini'));
    await reopen();
    expect(chips()).toEqual([
      ['codex', 'false'],
      ['gemini', 'true'],
    ]);
    answers = [];
  });
});

describe('launching', () => {
  test('an answer without goalId sends no swarm request and still closes after 1500 ms', async () => {
    sidecar.answer('GET /api/adapters/available', { body: {} });
    sidecar.answer('POST /api/quick-launch', { body: {} });
    const { onClose } = sheet();
    await flush();
    fireEvent.click(screen.getByTestId('quicklaunch-swarm-toggle'));
    await launch('Add a login page');
    expect(screen.getByText('Kestruneed')).toBeInTheDocument();
    expect(sidecar.sent().filter((sent) => sent.includes('/swarm'))).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1499));
    expect(onClose).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('with the swarm on, the new goal gets a swarm of three; reopened, the prompt is empty and Swarm still on', async () => {
    sidecar.answer('GET /api/adapters/available', { body: {} });
    sidecar.answer('POST /api/quick-launch', { body: { goalId: 'goal-9' } });
    const { reopen } = sheet();
    await flush();
    fireEvent.click(screen.getByTestId('quicklaunch-swarm-toggle'));
    await launch('  Add a login page  ');
    const swarm = sidecar.requests.find((request) => request.path === '/api/goals/goal-9/swarm');
    expect(swarm).toMatchObject({ method: 'POST', body: { maxAgents: 3, partitionStrategy: 'auto' } });
    await reopen();
    expect(screen.getByTestId('quick-launch-input')).toHaveValue('');
    expect(screen.getByTestId('quicklaunch-swarm-toggle')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('button', { name: 'Add tests' })).toBeInTheDocument();
  });

  test.each([
    { name: 'a refusal with its error', reply: { status: 400, body: { error: 'There is no enabled agent "x".' } }, text: 'There is no enabled agent "x".' },
    { name: 'a refusal that is not JSON', reply: { status: 502, raw: '<html>' }, text: 'Failed to create goal' },
    { name: 'a request that fails outright', reply: new Error('Failed to fetch'), text: 'Failed to create goal' },
  ])('$name is shown under the prompt, which stays, and the button works again', async ({ reply, text }) => {
    sidecar.answer('GET /api/adapters/available', { body: {} });
    sidecar.answer('POST /api/quick-launch', reply);
    const { onClose } = sheet();
    await flush();
    await launch('Add a login page');
    expect(screen.getByTestId('quick-launch-error')).toHaveTextContent(text);
    expect(screen.getByTestId('quick-launch-input')).toHaveValue('Add a login page');
    expect(screen.getByTestId('quick-launch-create')).toBeEnabled();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(onClose).not.toHaveBeenCalled();
  });

  test('a blank prompt launches neither by Enter nor by the button, and the suggestions stay', async () => {
    sidecar.answer('GET /api/adapters/available', { body: {} });
    sheet();
    await flush();
    await launch('   ');
    expect(screen.getByTestId('quick-launch-create')).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Add tests' }));
    expect(screen.getByTestId('quick-launch-input')).toHaveValue('Add unit tests.');
    expect(sidecar.sent().filter((sent) => sent.startsWith('POST'))).toEqual([]);
  });
});
