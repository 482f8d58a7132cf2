import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { type TestSidecar, testSidecar } from '../../settings/testSidecar';
import { apiFetch } from '../../shell/apiFetch';
import { GoalComposer } from './GoalComposer';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;

beforeEach(() => {
  vi.useFakeTimers();
  sidecar = testSidecar(apiFetch);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const profiles = { body: { data: [{ id: 'p-fast', name: 'Fast' }, { id: 'p-main', name: 'Main', is_default: 1 }] } };

async function mount(props: { projectId?: string | null; projectName?: string | null } = {}) {
  const onKestruneed = vi.fn();
  render(
    <GoalComposer
      projectId={props.projectId ?? null}
      projectName={props.projectName ?? null}
      onKestruneed={onKestruneed}
    />,
  );
  await flush();
  return onKestruneed;
}

const type = (testId: string, value: string) => fireEvent.change(screen.getByTestId(testId), { target: { value } });
const sendButton = () => screen.getByTestId('goal-kestrune-btn');
const failureBox = () => screen.queryByTestId('goal-composer-error');

async function sendTitle(title: string) {
  type('goal-title-input', title);
  fireEvent.keyDown(screen.getByTestId('goal-title-input'), { key: 'Enter' });
  await flush();
}

describe('loading the profiles', () => {
  test('six failed tries, an empty list among them, pause 1200 to 3200 ms and then offer "Default"', async () => {
    const failures = [
      { status: 500, body: { error: 'busy' } },
      { body: { data: [] } },
      { raw: 'not json' },
      new Error('offline'),
      { body: {} },
      { status: 503, body: {} },
    ];
    let tries = 0;
    sidecar.answer('GET /api/profiles', () => failures[tries++]!);
    await mount();
    fireEvent.click(screen.getByTestId('goal-advanced-toggle'));
    expect(screen.getByTestId('goal-profile-select')).toHaveTextContent('Loading...');
    expect(screen.getByTestId('goal-pipeline-edit-btn')).toBeDisabled();
    type('goal-title-input', 'Add a login page');
    expect(sendButton()).toBeDisabled();

    for (const pause of [1200, 1600, 2000, 2400, 2800]) {
      const before = sidecar.requests.length;
      await act(() => vi.advanceTimersByTimeAsync(pause - 1));
      expect(sidecar.requests).toHaveLength(before);
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(sidecar.requests).toHaveLength(before + 1);
    }
    await act(() => vi.advanceTimersByTimeAsync(3199));
    expect(screen.getByTestId('goal-profile-select')).toHaveTextContent('Loading...');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(sidecar.requests).toHaveLength(6);
    expect(screen.getByTestId('goal-profile-select')).toHaveTextContent(/^Default \(default\)$/);
    expect(sendButton()).toBeEnabled();
  });

  test('the profile flagged default is chosen from a list that came', async () => {
    sidecar.answer('GET /api/profiles', profiles);
    await mount();
    fireEvent.click(screen.getByTestId('goal-advanced-toggle'));
    expect(screen.getByTestId('goal-profile-select')).toHaveValue('p-main');
  });
});

describe('the create body', () => {
  test.each([
    {
      name: 'trimmed, blank details sending the title, blank branch sending "main", with project and isolation',
      projectId: 'project-1',
      fields: { title: '  Add a login page ', details: '   ', branch: '  ' },
      isolationOff: false,
      expected: {
        title: 'Add a login page',
        description: 'Add a login page',
        pipelineProfileId: 'p-main',
        targetBranch: 'main',
        optimizationStrategy: 'auto',
        autoModel: false,
        projectId: 'project-1',
        sandbox: true,
      },
    },
    {
      name: 'without a project neither projectId nor sandbox, even with isolation on',
      projectId: null,
      fields: { title: 'Fix it', details: ' Only the parser ', branch: ' dev ' },
      isolationOff: false,
      expected: {
        title: 'Fix it',
        description: 'Only the parser',
        pipelineProfileId: 'p-main',
        targetBranch: 'dev',
        optimizationStrategy: 'auto',
        autoModel: false,
      },
    },
    {
      name: 'with a project and isolation off no sandbox key at all',
      projectId: 'project-1',
      fields: { title: 'Fix it', details: '', branch: 'main' },
      isolationOff: true,
      expected: {
        title: 'Fix it',
        description: 'Fix it',
        pipelineProfileId: 'p-main',
        targetBranch: 'main',
        optimizationStrategy: 'auto',
        autoModel: false,
        projectId: 'project-1',
      },
    },
  ])('$name', async ({ projectId, fields, isolationOff, expected }) => {
    sidecar.answer('GET /api/profiles', profiles);
    sidecar.answer('POST /api/goals', { status: 201, body: { id: 'goal-1' } });
    sidecar.answer('POST /api/goals/goal-1/start', { body: { id: 'goal-1' } });
    await mount({ projectId });
    fireEvent.click(screen.getByTestId('goal-advanced-toggle'));
    type('goal-description-input', fields.details);
    type('goal-branch-input', fields.branch);
    if (isolationOff) fireEvent.click(screen.getByTestId('goal-sandbox-toggle'));
    await sendTitle(fields.title);
    const created = sidecar.requests.find((request) => request.method === 'POST' && request.path === '/api/goals');
    expect(created?.body).toEqual(expected);
    expect(Object.keys(created!.body as object)).toEqual(Object.keys(expected));
  });

  test('a title of two characters after trimming cannot be sent', async () => {
    sidecar.answer('GET /api/profiles', profiles);
    await mount();
    await sendTitle('  ab  ');
    expect(sendButton()).toBeDisabled();
    expect(sidecar.sent()).toEqual(['GET /api/profiles']);
    expect(screen.getByText('→ No project selected')).toBeInTheDocument();
  });
});

describe('sending', () => {
  test('a success shows "Kestruneed ✓", then after 600 ms hands over the id and empties title and details', async () => {
    sidecar.answer('GET /api/profiles', profiles);
    sidecar.answer('POST /api/goals', { status: 201, body: { id: 'goal-7' } });
    sidecar.answer('POST /api/goals/goal-7/start', { body: { id: 'goal-7' } });
    const onKestruneed = await mount({ projectId: 'project-1', projectName: 'Shop' });
    fireEvent.click(screen.getByTestId('goal-advanced-toggle'));
    type('goal-strategy-select', 'quality');
    type('goal-description-input', 'With a form');
    await sendTitle('Add a login page');
    expect(sendButton()).toHaveTextContent('Kestruneed ✓');
    expect(sidecar.sent().slice(1)).toEqual(['POST /api/goals', 'POST /api/goals/goal-7/start']);
    await act(() => vi.advanceTimersByTimeAsync(599));
    expect(onKestruneed).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(onKestruneed).toHaveBeenCalledWith('goal-7');
    expect(screen.getByTestId('goal-title-input')).toHaveValue('');
    expect(screen.getByTestId('goal-description-input')).toHaveValue('');
    expect(screen.getByTestId('goal-strategy-select')).toHaveValue('quality');
    expect(sendButton()).toHaveTextContent('Kestrune');
  });

  test.each([
    { name: 'a refusal with an error', reply: { status: 400, body: { error: 'There is no project x.' } }, text: 'There is no project x.' },
    { name: 'a refusal that is not JSON', reply: { status: 502, raw: '<html>' }, text: 'Failed to create goal' },
    { name: 'an answer without an id', reply: { status: 201, body: { title: 'Fix it' } }, text: 'Failed to create goal' },
  ])('$name goes back to input with the fields kept, sends no start, and shows why until the next edit', async ({ reply, text }) => {
    sidecar.answer('GET /api/profiles', profiles);
    sidecar.answer('POST /api/goals', reply);
    const onKestruneed = await mount({ projectId: 'project-1' });
    fireEvent.click(screen.getByTestId('goal-advanced-toggle'));
    type('goal-description-input', 'Only the parser');
    await sendTitle('Fix the parser');
    expect(failureBox()).toHaveTextContent(text);
    expect(sidecar.sent().filter((sent) => sent.includes('/start'))).toEqual([]);
    expect(screen.getByTestId('goal-title-input')).toHaveValue('Fix the parser');
    expect(screen.getByTestId('goal-title-input')).toBeEnabled();
    expect(screen.getByTestId('goal-description-input')).toHaveValue('Only the parser');
    expect(sendButton()).toHaveTextContent('Kestrune');
    expect(sendButton()).toBeEnabled();
    type('goal-description-input', 'Only the lexer');
    expect(failureBox()).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(onKestruneed).not.toHaveBeenCalled();
  });

  test('a refused start shows why, and the next send of the same title only starts the goal made before', async () => {
    sidecar.answer('GET /api/profiles', profiles);
    sidecar.answer('POST /api/goals', { status: 201, body: { id: 'goal-3' } });
    let startAnswers = [{ status: 409, body: { error: 'The pool is full.' } }, { status: 500, raw: '' }];
    sidecar.answer('POST /api/goals/goal-3/start', () => startAnswers.shift() ?? { body: { id: 'goal-3' } });
    const onKestruneed = await mount({ projectId: 'project-1' });
    await sendTitle('Fix the parser');
    expect(failureBox()).toHaveTextContent('The pool is full.');
    expect(sendButton()).toHaveTextContent('Kestrune');

    fireEvent.click(sendButton());
    await flush();
    expect(failureBox()).toHaveTextContent('Failed to start goal');

    fireEvent.click(sendButton());
    await flush();
    expect(sendButton()).toHaveTextContent('Kestruneed ✓');
    expect(sidecar.sent().filter((sent) => sent === 'POST /api/goals')).toHaveLength(1);
    expect(sidecar.sent().filter((sent) => sent === 'POST /api/goals/goal-3/start')).toHaveLength(3);
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(onKestruneed).toHaveBeenCalledWith('goal-3');
    startAnswers = [];
  });

  test('a request that cannot be made shows its message', async () => {
    sidecar.answer('GET /api/profiles', profiles);
    sidecar.answer('POST /api/goals', new Error('Network down'));
    await mount();
    await sendTitle('Fix the parser');
    expect(failureBox()).toHaveTextContent('Network down');
  });
});
