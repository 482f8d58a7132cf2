import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setAppVersion } from './appVersion';
import { dragRegionAttribute } from './hostContract';
import { useMissionStore } from './missionStore';
import { useRunStore } from './runStore';
import { Sidebar, type SidebarProps } from './Sidebar';
import { theme } from './theme';
import { useUIStore } from './uiStore';

const viewOrder = [
  ['dashboard', 'Dashboard', 'D'],
  ['floor', 'Floor', 'F'],
  ['floor3d', 'Floor (3D)', '3D'],
  ['agentflow', 'Agentflow', 'A'],
  ['taskboard', 'Task Board', 'T'],
  ['plans', 'Plans', 'P'],
  ['papers', 'Papers', 'Rp'],
  ['vault', 'Vault', 'V'],
  ['ledger', 'Observatory', 'O'],
  ['sessions', 'Sessions', 'X'],
  ['activity', 'Activity', 'L'],
  ['performance', 'Performance', 'R'],
  ['security', 'Security', 'Sc'],
];

function drawSidebar(overrides: Partial<SidebarProps> = {}) {
  const props: SidebarProps = {
    currentView: 'dashboard',
    onSelect: vi.fn(),
    onAbout: vi.fn(),
    collapsed: false,
    onToggleCollapse: vi.fn(),
    mobileOpen: false,
    ...overrides,
  };
  const view = render(<Sidebar {...props} />);
  return {
    props,
    rerender: (next: Partial<SidebarProps>) => view.rerender(<Sidebar {...props} {...next} />),
    unmount: view.unmount,
  };
}

const navButtons = () => within(screen.getByRole('navigation')).getAllByRole('button');
const activeEntries = () =>
  navButtons()
    .filter((button) => button.getAttribute('aria-current') === 'page')
    .map((button) => button.dataset.testid);

beforeEach(() => {
  useUIStore.setState({ activeProjectId: null });
  useRunStore.setState({ runs: [] });
  useMissionStore.setState({ barOpen: false });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('Sidebar entries', () => {
  it('lists the thirteen views in order, each with its label and mark', () => {
    drawSidebar();
    expect(navButtons().map((button) => [button.dataset.testid, button.getAttribute('aria-label'), button.textContent])).toEqual(
      viewOrder.map(([id, label, icon]) => [`nav-${id}`, label, `${icon}${label}`]),
    );
    expect(screen.getByTestId('sidebar')).toHaveTextContent('Navigation');
  });

  it.each([
    ['dashboard', ['nav-dashboard'], false],
    ['ledger', ['nav-ledger'], false],
    ['security', ['nav-security'], false],
    ['settings', [], false],
    ['goal:abc', [], true],
    ['sandboxes', [], false],
  ])('on the view %s marks %j as the current page (goal row: %s)', (currentView, active, goalRow) => {
    drawSidebar({ currentView });
    expect(activeEntries()).toEqual(active);
    const goal = screen.queryByTestId('nav-goal-detail');
    expect(goal !== null).toBe(goalRow);
    if (goal) {
      expect(goal).toHaveTextContent('GGoal Detail');
      expect(goal.tagName).not.toBe('BUTTON');
    }
  });

  it('draws the current entry in the accent on the surface, the others muted', () => {
    drawSidebar({ currentView: 'floor' });
    expect(screen.getByTestId('nav-floor')).toHaveStyle({ color: theme.accent, background: theme.surface });
    expect(screen.getByTestId('nav-vault')).toHaveStyle({ color: theme.textMuted });
    fireEvent.mouseEnter(screen.getByTestId('nav-vault'));
    expect(screen.getByTestId('nav-vault')).toHaveStyle({ color: theme.text, background: theme.surfaceHover });
  });

  it('hands each choice to App: a view, About, the collapse switch', () => {
    const { props } = drawSidebar();
    fireEvent.click(screen.getByTestId('nav-taskboard'));
    fireEvent.click(screen.getByTestId('nav-ledger'));
    expect(props.onSelect).toHaveBeenNthCalledWith(1, 'taskboard');
    expect(props.onSelect).toHaveBeenNthCalledWith(2, 'ledger');
    fireEvent.click(screen.getByTestId('nav-about'));
    expect(props.onAbout).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('sidebar-collapse'));
    expect(props.onToggleCollapse).toHaveBeenCalledTimes(1);
    expect(props.onSelect).toHaveBeenCalledTimes(2);
  });

  it('draws the account block below the views and above About, in the column\'s form', () => {
    const { rerender } = drawSidebar();
    const account = screen.getByTestId('account-menu');
    const follows = (first: Element, second: Element) =>
      Boolean(first.compareDocumentPosition(second) & Node.DOCUMENT_POSITION_FOLLOWING);
    expect(follows(screen.getByRole('navigation'), account)).toBe(true);
    expect(follows(account, screen.getByTestId('nav-about'))).toBe(true);
    expect(screen.getByTestId('sign-in-label')).toHaveTextContent('Sign In');
    rerender({ collapsed: true });
    expect(screen.queryByTestId('sign-in-label')).toBeNull();
    expect(screen.getByTestId('account-row')).toHaveAttribute('title', 'Sign In');
  });

  it('fires the palette event from Search and opens the mission bar from Mission', () => {
    const paletteEvents = vi.fn();
    window.addEventListener('kestrune:command-palette', paletteEvents);
    drawSidebar();
    fireEvent.click(screen.getByTestId('sidebar-search'));
    expect(paletteEvents).toHaveBeenCalledTimes(1);
    expect((paletteEvents.mock.calls[0]?.[0] as CustomEvent).detail).toBeNull();
    fireEvent.click(screen.getByTestId('sidebar-mission'));
    expect(useMissionStore.getState().barOpen).toBe(true);
    window.removeEventListener('kestrune:command-palette', paletteEvents);
  });
});

describe('Sidebar form', () => {
  it('expanded, shows the product name, version, labels and hints', () => {
    drawSidebar();
    const sidebar = screen.getByTestId('sidebar');
    expect(sidebar).toHaveStyle({ width: '240px' });
    expect(sidebar).toHaveTextContent('Kestrune');
    expect(screen.getByTestId('sidebar-version')).toHaveTextContent('v0.1.0');
    expect(screen.getByTestId('sidebar-search')).toHaveTextContent('SearchCtrl+K');
    expect(screen.getByTestId('sidebar-mission')).toHaveTextContent('MissionCtrl+M');
    expect(screen.getByTestId('sidebar-collapse')).toHaveTextContent('«Collapse');
    expect(screen.getByTestId('nav-about')).toHaveTextContent('?About');
    expect(screen.getByTestId('nav-floor')).not.toHaveAttribute('title');
  });

  it('shows the version the sidecar reports once it is known, also when drawn before', () => {
    drawSidebar();
    act(() => setAppVersion('0.1.5'));
    expect(screen.getByTestId('sidebar-version')).toHaveTextContent('v0.1.5');
    act(() => setAppVersion('0.1.0'));
    expect(screen.getByTestId('sidebar-version')).toHaveTextContent('v0.1.0');
  });

  it('collapsed, shows marks alone with the labels as tooltips', () => {
    drawSidebar({ collapsed: true });
    const sidebar = screen.getByTestId('sidebar');
    expect(sidebar).toHaveStyle({ width: '72px' });
    expect(sidebar).not.toHaveTextContent('Kestrune');
    expect(sidebar).not.toHaveTextContent('Navigation');
    expect(screen.queryByTestId('sidebar-version')).toBeNull();
    expect(navButtons().map((button) => [button.textContent, button.title])).toEqual(
      viewOrder.map(([, label, icon]) => [icon, label]),
    );
    expect(screen.getByTestId('sidebar-search')).toHaveTextContent(/^K$/);
    expect(screen.getByTestId('sidebar-mission')).toHaveTextContent(/^M$/);
    expect(screen.getByTestId('sidebar-collapse')).toHaveTextContent(/^»$/);
    expect(screen.getByTestId('nav-about')).toHaveTextContent(/^\?$/);
  });

  it('carries the stylesheet class, the drawer mark and the drag region in its header', () => {
    const { rerender } = drawSidebar();
    const sidebar = screen.getByTestId('sidebar');
    expect(sidebar.className).toBe('kestrune-sidebar');
    rerender({ mobileOpen: true });
    expect(sidebar.className).toBe('kestrune-sidebar mobile-open');
    const header = sidebar.querySelector(`[${dragRegionAttribute}]`);
    expect(header).toContainElement(screen.getByTestId('logo-mark'));
  });

  it('lets the logo pulse only while a run is running', () => {
    drawSidebar();
    const pulses = () => screen.getByTestId('logo-mark').querySelectorAll('animate');
    expect(pulses()).toHaveLength(0);
    act(() => useRunStore.getState().setRuns([run('r1', 'completed'), run('r2', 'running')]));
    expect(Array.from(pulses(), (pulse) => pulse.getAttribute('begin'))).toEqual([
      '0.0s',
      '0.3s',
      '0.6s',
      '0.9s',
      '1.2s',
      '1.5s',
    ]);
    act(() => useRunStore.getState().updateRun('r2', { status: 'completed' }));
    expect(pulses()).toHaveLength(0);
  });
});

function run(id: string, status: string) {
  return {
    id,
    status,
    adapter: 'claude',
    pipelineRole: 'implement',
    taskId: 't',
    taskTitle: 'Task',
    tokensIn: 0,
    tokensOut: 0,
    startedAt: '2026-01-01T00:00:00Z',
  };
}

describe('Sidebar security gate', () => {
  type Answer = { status: number; body?: unknown } | Error;
  let answers: Map<string, Answer>;

  // The summary requests alone; the account block's status read gets a signed-out answer.
  function stubSummaries() {
    const fetchMock = vi.fn(async (path: string) => {
      const projectId = new URL(path, 'http://page.test').searchParams.get('projectId') ?? '';
      const answer = answers.get(projectId) ?? { status: 404, body: { error: 'Project not found' } };
      if (answer instanceof Error) throw answer;
      return new Response(JSON.stringify(answer.body ?? null), { status: answer.status });
    });
    vi.stubGlobal('fetch', async (path: string) =>
      path.startsWith('/api/security/summary')
        ? fetchMock(path)
        : new Response(JSON.stringify({ authenticated: false }), { status: 200 }),
    );
    return fetchMock;
  }

  const dot = () => screen.queryByTestId('security-gate-dot');
  const flush = () => act(async () => {});
  const advance = (ms: number) =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });

  beforeEach(() => {
    vi.useFakeTimers();
    answers = new Map();
  });

  it('asks nothing and shows no dot without an active project', async () => {
    const fetchMock = stubSummaries();
    drawSidebar();
    await advance(90_000);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(dot()).toBeNull();
  });

  it('asks for the project gate at once and again every 30 s, the id percent-encoded', async () => {
    answers.set('alpha/1 &x', { status: 200, body: { gate: 'pass' } });
    const fetchMock = stubSummaries();
    useUIStore.setState({ activeProjectId: 'alpha/1 &x' });
    drawSidebar();
    await flush();
    expect(fetchMock.mock.calls.map(([path]) => path)).toEqual(['/api/security/summary?projectId=alpha%2F1+%26x']);
    await advance(29_999);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    await advance(60_000);
    expect(fetchMock).toHaveBeenCalledTimes(4);
  });

  it.each([
    ['pass', theme.success],
    ['warn', theme.warn],
    ['fail', theme.error],
    ['unknown-gate', theme.error],
  ])('colours the gate %s', async (gate, colour) => {
    answers.set('p1', { status: 200, body: { gate } });
    stubSummaries();
    useUIStore.setState({ activeProjectId: 'p1' });
    drawSidebar();
    await flush();
    expect(dot()).toHaveStyle({ background: colour, width: '6px' });
    expect(screen.getByTestId('nav-security')).toContainElement(dot());
  });

  it('keeps the last gate through failed, refused and gate-less answers', async () => {
    answers.set('p1', { status: 200, body: { gate: 'warn' } });
    stubSummaries();
    useUIStore.setState({ activeProjectId: 'p1' });
    drawSidebar({ collapsed: true });
    await flush();
    expect(dot()).toHaveStyle({ background: theme.warn, width: '5px', position: 'absolute' });
    for (const answer of [
      { status: 500, body: { gate: 'fail' } },
      { status: 200, body: { critical: 2 } },
      { status: 200, body: { gate: '' } },
      { status: 200, body: 'not an object' },
      new TypeError('Failed to fetch'),
    ]) {
      answers.set('p1', answer);
      await advance(30_000);
      expect(dot()).toHaveStyle({ background: theme.warn });
    }
    answers.set('p1', { status: 200, body: { gate: 'pass' } });
    await advance(30_000);
    expect(dot()).toHaveStyle({ background: theme.success });
  });

  it("drops the previous project's gate on a change of project, and asks nothing without one", async () => {
    answers.set('p1', { status: 200, body: { gate: 'fail' } });
    const fetchMock = stubSummaries();
    useUIStore.setState({ activeProjectId: 'p1' });
    drawSidebar();
    await flush();
    expect(dot()).toHaveStyle({ background: theme.error });

    // The second project's first answer takes its time: until a gate of its own arrives, none shows.
    let answerSecond: (response: Response) => void = () => {};
    fetchMock.mockImplementationOnce(() => new Promise<Response>((resolve) => (answerSecond = resolve)));
    act(() => useUIStore.setState({ activeProjectId: 'p2' }));
    expect(dot()).toBeNull();
    await advance(30_000);
    expect(fetchMock.mock.calls.at(-1)?.[0]).toBe('/api/security/summary?projectId=p2');
    expect(fetchMock.mock.calls.filter(([path]) => path.endsWith('=p1'))).toHaveLength(1);
    await act(async () => answerSecond(new Response(JSON.stringify({ gate: 'pass' }), { status: 200 })));
    expect(dot()).toHaveStyle({ background: theme.success });

    act(() => useUIStore.setState({ activeProjectId: null }));
    expect(dot()).toBeNull();
    const asked = fetchMock.mock.calls.length;
    await advance(90_000);
    expect(fetchMock).toHaveBeenCalledTimes(asked);
  });

  it('ignores an answer that was asked for before the project changed', async () => {
    let answerFirst: (response: Response) => void = () => {};
    const fetchMock = stubSummaries();
    fetchMock.mockImplementationOnce(() => new Promise<Response>((resolve) => (answerFirst = resolve)));
    answers.set('p2', { status: 200, body: { gate: 'warn' } });
    useUIStore.setState({ activeProjectId: 'p1' });
    drawSidebar();
    act(() => useUIStore.setState({ activeProjectId: 'p2' }));
    await flush();
    expect(dot()).toHaveStyle({ background: theme.warn });
    await act(async () => answerFirst(new Response(JSON.stringify({ gate: 'fail' }), { status: 200 })));
    expect(dot()).toHaveStyle({ background: theme.warn });
  });

  it('starts without a dot when drawn again, and asks at once', async () => {
    answers.set('p1', { status: 200, body: { gate: 'fail' } });
    const fetchMock = stubSummaries();
    useUIStore.setState({ activeProjectId: 'p1' });
    const first = drawSidebar();
    await flush();
    expect(dot()).not.toBeNull();
    first.unmount();
    answers.set('p1', new TypeError('Failed to fetch'));
    drawSidebar();
    await flush();
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(dot()).toBeNull();
  });
});
