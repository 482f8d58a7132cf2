import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { useMissionStore } from './missionStore';
import {
  configChangedEvent,
  learningModeEvent,
  navigateEvent,
  pendingOpenMissionKey,
  projectAddedEvent,
  wizardCompletedKey,
} from './pageEvents';
import { useReviewStore } from './reviewStore';
import { resetServerStore } from './serverStore';
import { splashShownKey } from './SplashScreen';
import { installBridge, removeBridge } from './testBridge';
import { installFakeSocket } from './testSocket';
import { useUIStore } from './uiStore';

// Views are modules loaded on demand, which takes a while on a loaded machine.
vi.setConfig({ testTimeout: 20_000 });

// The settings view as far as the frame sees it: what it was mounted with, and its sections.
const settingsMounts: Array<string | undefined> = [];
vi.mock('../settings/Settings', async () => {
  const { ViewStub } = await import('./testViewStub');
  return {
    default: function Settings({ initialSection }: { initialSection?: string }) {
      useEffect(() => {
        settingsMounts.push(initialSection);
      }, [initialSection]);
      return (
        <ViewStub title={initialSection ? `Settings: ${initialSection}` : 'Settings'}>
          <div id="workspace-isolation" data-section="workspace-isolation" />
        </ViewStub>
      );
    },
  };
});

// The dashboard as far as the frame sees it: its own project pills and labels would repeat the
// project names the frame's header shows. It notes the requests sent before its first drawing.
const firstDashboard = vi.hoisted(() => ({ sentBefore: undefined as string[] | undefined }));
vi.mock('../goals/Dashboard', async () => {
  const { ViewStub } = await import('./testViewStub');
  return {
    default: function Dashboard() {
      firstDashboard.sentBefore ??= sent.map(({ path }) => path);
      return <ViewStub title="Dashboard" />;
    },
  };
});

// The Floor as far as the frame sees it: a view to switch from, with no requests of its own.
vi.mock('../missions/floor/Floor', async () => {
  const { ViewStub } = await import('./testViewStub');
  return {
    default: function Floor() {
      return <ViewStub title="Floor" />;
    },
  };
});

// The wizard as far as the gate sees it: shown, and ended by its callback.
vi.mock('../settings/SetupWizard', async () => {
  const { ViewStub } = await import('./testViewStub');
  return {
    default: function SetupWizard({ onComplete }: { onComplete: () => void }) {
      return (
        <ViewStub title="Set up Kestrune">
          <button type="button" onClick={onComplete}>
            Skip setup
          </button>
        </ViewStub>
      );
    },
  };
});

const projects = [
  { id: 'p1', name: 'Alpha' },
  { id: 'p2', name: 'Beta' },
];

interface Sent {
  path: string;
  method: string;
  body?: string;
}

let sent: Sent[];

function answer(path: string): { status: number; body: string } {
  if (path === '/api/projects') return { status: 200, body: JSON.stringify({ data: projects, total: 2 }) };
  if (path === '/api/config') return { status: 200, body: JSON.stringify({ showSystemTray: false }) };
  if (path === '/api/goals/abc')
    return { status: 200, body: JSON.stringify({ id: 'abc', title: 'Goal abc', status: 'running' }) };
  return { status: 404, body: '{}' };
}

beforeEach(() => {
  sent = [];
  firstDashboard.sentBefore = undefined;
  resetServerStore();
  installFakeSocket();
  localStorage.setItem(wizardCompletedKey, 'true');
  sessionStorage.setItem(splashShownKey, '1');
  useMissionStore.setState({ barOpen: false });
  useReviewStore.setState({ queue: [], workspaceOpen: false });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  Element.prototype.scrollIntoView = vi.fn();
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: string | URL | Request, init?: RequestInit) => {
      const path = String(input);
      sent.push({ path, method: init?.method ?? 'GET', body: init?.body as string | undefined });
      const { status, body } = answer(path);
      return new Response(body, { status });
    }),
  );
});

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  settingsMounts.length = 0;
  removeBridge();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const fire = (name: string, detail?: unknown) =>
  act(() => {
    window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }));
  });

async function renderFrame() {
  render(<App />);
  await screen.findByRole('heading', { name: 'Dashboard' });
  await screen.findByText('Alpha'); // the first project became active
}

describe('the set-up wizard gate', () => {
  it.each([
    ['absent', null, true],
    ['empty', '', true],
    ['"false"', 'false', false],
    ['"true"', 'true', false],
  ])('a completion key that is %s shows the wizard: %s', async (_case, stored, wizard) => {
    if (stored === null) localStorage.removeItem(wizardCompletedKey);
    else localStorage.setItem(wizardCompletedKey, stored);
    render(<App />);
    if (wizard) {
      await screen.findByRole('heading', { name: 'Set up Kestrune' });
      expect(screen.queryByTestId('frame-header')).not.toBeInTheDocument();
      expect(screen.queryByRole('heading', { name: 'Dashboard' })).not.toBeInTheDocument();
    } else {
      await screen.findByRole('heading', { name: 'Dashboard' });
      expect(screen.queryByRole('heading', { name: 'Set up Kestrune' })).not.toBeInTheDocument();
    }
  });

  it('draws the frame only after every start-up step has run, in order', async () => {
    await renderFrame();
    // The boot poll's settings (2), the agents' names, the running missions (7) and the project list (14).
    expect(firstDashboard.sentBefore).toEqual([
      '/api/config',
      '/api/adapters',
      '/api/missions?status=running',
      '/api/projects',
    ]);
  });

  it('stores the completion when the wizard is skipped and plays the splash then', async () => {
    localStorage.removeItem(wizardCompletedKey);
    sessionStorage.clear();
    render(<App />);
    fireEvent.click(await screen.findByRole('button', { name: 'Skip setup' }));
    expect(localStorage.getItem(wizardCompletedKey)).toBe('true');
    await screen.findByRole('heading', { name: 'Dashboard' });
    expect(screen.getByTestId('splash-screen')).toBeInTheDocument();
  });
});

describe('the choice of the view', () => {
  it.each([
    ['an unknown id', 'nowhere', 'Dashboard'],
    ['a goal', 'goal:abc', 'Goal abc'],
    ['the workspaces', 'sandboxes', 'Settings: workspace-isolation'],
    ['a view of the table', 'vault', 'Vault'],
  ])('%s shows its view', async (_case, view, heading) => {
    await renderFrame();
    fire(navigateEvent, view);
    expect(await screen.findByRole('heading', { name: heading })).toBeInTheDocument();
  });

  it("returns from a goal's page to the dashboard", async () => {
    await renderFrame();
    fire(navigateEvent, 'goal:abc');
    fireEvent.click(await screen.findByRole('button', { name: 'Back' }));
    expect(await screen.findByRole('heading', { name: 'Dashboard' })).toBeInTheDocument();
  });

  it('opens the workspaces as the settings view at workspace isolation, without a later scroll of its own', async () => {
    await renderFrame();
    settingsMounts.length = 0;
    fire(navigateEvent, 'sandboxes');
    await screen.findByRole('heading', { name: 'Settings: workspace-isolation' });
    expect(settingsMounts).toEqual(['workspace-isolation']);
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(vi.mocked(Element.prototype.scrollIntoView)).not.toHaveBeenCalled();
  });

  it('hides the sidebar, header, status rail and drag regions on the 3-D floor, explaining a missing WebGL', async () => {
    await renderFrame();
    expect(screen.getByTestId('frame-header')).toHaveAttribute('data-kestrune-drag-region');
    expect(screen.getByText('Alpha')).toHaveAttribute('data-kestrune-drag-region');
    expect(screen.getByTestId('status-rail')).toBeInTheDocument();
    fire(navigateEvent, 'floor3d');
    expect(await screen.findByRole('heading', { name: '3D Floor requires WebGL' })).toBeInTheDocument();
    expect(screen.queryByTestId('sidebar')).not.toBeInTheDocument();
    expect(screen.queryByTestId('frame-header')).not.toBeInTheDocument();
    expect(screen.queryByTestId('status-rail')).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Open Floor View' }));
    expect(await screen.findByRole('heading', { name: 'Floor' })).toBeInTheDocument();
    expect(screen.getByTestId('status-rail')).toBeInTheDocument();
  });
});

type KeyInit = Partial<Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>>;

describe('the keyboard', () => {
  // From the floor view: the key, where the focus is, and what shows afterwards.
  type Focus = 'page' | 'input' | 'editor';
  const cases: Array<[string, KeyInit, Focus, { heading?: string; dialog?: string; palette?: boolean }]> = [
    ['d', { key: 'd' }, 'page', { heading: 'Dashboard' }],
    ['d inside an input', { key: 'd' }, 'input', { heading: 'Floor' }],
    ['d inside the code editor', { key: 'd' }, 'editor', { heading: 'Floor' }],
    ['Shift+D', { key: 'D', shiftKey: true }, 'page', { heading: 'Floor' }],
    ['Alt+d', { key: 'd', altKey: true }, 'page', { heading: 'Floor' }],
    ['r', { key: 'r' }, 'page', { heading: 'Performance Improvement' }],
    ['Ctrl+5', { key: '5', ctrlKey: true }, 'input', { heading: 'Task Board' }],
    ['Ctrl+,', { key: ',', ctrlKey: true }, 'page', { heading: 'Settings' }],
    ['Ctrl+K inside an input', { key: 'k', ctrlKey: true }, 'input', { palette: true }],
    ['Ctrl+Shift+K', { key: 'K', ctrlKey: true, shiftKey: true }, 'page', { palette: false, heading: 'Floor' }],
    ['Cmd+N', { key: 'n', metaKey: true }, 'page', { dialog: 'New Goal' }],
    ['Ctrl+M', { key: 'm', ctrlKey: true }, 'page', { dialog: 'Mission' }],
    ['Ctrl+?', { key: '?', ctrlKey: true }, 'page', { dialog: 'About Kestrune' }],
    ['Ctrl+Shift+>', { key: '>', ctrlKey: true, shiftKey: true }, 'page', { dialog: 'Report an Issue' }],
    ['Ctrl+> without Shift', { key: '>', ctrlKey: true }, 'page', { heading: 'Floor' }],
  ];

  it.each(cases)('%s', async (_case, init, focus, expected) => {
    await renderFrame();
    fire(navigateEvent, 'floor');
    await screen.findByRole('heading', { name: 'Floor' });
    const input = document.createElement('input');
    // The code editor's input in Chromium: no form field, but the host of an edit context.
    const editor = document.createElement('div');
    editor.tabIndex = 0;
    Object.defineProperty(editor, 'editContext', { value: {} });
    document.body.append(input, editor);
    const field = { page: null, input, editor }[focus];
    field?.focus();
    const target = field ?? document.body;

    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    act(() => {
      target.dispatchEvent(event);
    });

    if (expected.heading) expect(await screen.findByRole('heading', { name: expected.heading })).toBeInTheDocument();
    if (expected.dialog) expect(await screen.findByRole('dialog', { name: expected.dialog })).toBeInTheDocument();
    if (expected.palette !== undefined) {
      expect(screen.queryByTestId('command-palette') !== null).toBe(expected.palette);
    }
    input.remove();
    editor.remove();
  });

  it.each([
    ['the 3-D floor', () => fire(navigateEvent, 'floor3d'), '3D Floor requires WebGL'],
    [
      'the review workspace',
      () =>
        act(() => {
          useReviewStore.setState({ queue: [{ targetId: 't1' } as never], workspaceOpen: true });
        }),
      'Dashboard',
    ],
  ])('leaves single letters to %s', async (_case, enter, heading) => {
    await renderFrame();
    enter();
    await screen.findByRole('heading', { name: heading });
    for (const key of ['w', 'a', 's', 'd', 'r', 'l', 'x']) fireEvent.keyDown(document.body, { key });
    expect(screen.getByRole('heading', { name: heading })).toBeInTheDocument();
  });

  it('closes Quick Launch first with Escape, then leaves the 3-D floor, and elsewhere changes nothing', async () => {
    await renderFrame();
    fireEvent.keyDown(document.body, { key: 'n', metaKey: true });
    fire(navigateEvent, 'floor3d');
    await screen.findByRole('dialog', { name: 'New Goal' });

    fireEvent.keyDown(document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(screen.getByRole('heading', { name: '3D Floor requires WebGL' })).toBeInTheDocument();

    fireEvent.keyDown(document.body, { key: 'Escape' });
    await screen.findByRole('heading', { name: 'Dashboard' });
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.getByRole('heading', { name: 'Dashboard' })).toBeInTheDocument();
  });

  it('flips Quick Launch with the synthetic Cmd+N and closes the palette with it', async () => {
    await renderFrame();
    fireEvent.keyDown(document.body, { key: 'k', ctrlKey: true });
    expect(screen.getByTestId('command-palette')).toBeInTheDocument();
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', metaKey: true }));
    });
    expect(screen.getByRole('dialog', { name: 'New Goal' })).toBeInTheDocument();
    expect(screen.getByTestId('quick-launch-input')).toHaveAttribute('placeholder', 'Describe a new goal for Alpha...');
    expect(screen.queryByTestId('command-palette')).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'New Goal' }));
    expect(screen.queryByRole('dialog', { name: 'New Goal' })).not.toBeInTheDocument();
  });
});

describe('navigation', () => {
  const setScrollTarget = (section: string) => Object.assign(window, { __kestrune_settings_scroll_to: section });
  const scrollTargetLeft = () => '__kestrune_settings_scroll_to' in window;

  it('opens a fresh settings view at the section a caller left, by event and by navigate alike', async () => {
    await renderFrame();
    setScrollTarget('github');
    fire(navigateEvent, 'settings');
    await screen.findByRole('heading', { name: 'Settings: github' });
    expect(scrollTargetLeft()).toBe(false);

    // The palette leaves the section and navigates; a letter then leaves and returns.
    fireEvent.keyDown(document.body, { key: 'k', ctrlKey: true });
    fireEvent.click(await screen.findByText('Settings: Remote Hosts'));
    await screen.findByRole('heading', { name: 'Settings: remote-hosts' });
    expect(scrollTargetLeft()).toBe(false);
    fireEvent.keyDown(document.body, { key: 'd' });
    await screen.findByRole('heading', { name: 'Dashboard' });
    fireEvent.keyDown(document.body, { key: 's' });
    await screen.findByRole('heading', { name: 'Settings: remote-hosts' });

    // Without a section, each navigation mounts a settings view of its own.
    fireEvent.keyDown(document.body, { key: 'k', ctrlKey: true });
    fireEvent.click(await screen.findByText('Configuration'));
    fireEvent.keyDown(document.body, { key: 'k', ctrlKey: true });
    fireEvent.click(await screen.findByText('Configuration'));
    await screen.findByRole('heading', { name: 'Settings' });
    expect(settingsMounts).toEqual(['github', 'remote-hosts', 'remote-hosts', undefined, undefined]);
  });

  it('takes no view from an empty detail, and Ctrl+, drops a section left for it', async () => {
    await renderFrame();
    fire(navigateEvent, '');
    fire(navigateEvent);
    expect(screen.getByRole('heading', { name: 'Dashboard' })).toBeInTheDocument();
    setScrollTarget('github');
    fireEvent.keyDown(document.body, { key: ',', ctrlKey: true });
    await screen.findByRole('heading', { name: 'Settings' });
    expect(scrollTargetLeft()).toBe(false);
  });

  it('remembers the collapsed sidebar', async () => {
    await renderFrame();
    expect(localStorage.getItem('kestrune:sidebar_collapsed')).toBe('false');
    fireEvent.click(screen.getByTestId('sidebar-collapse'));
    expect(localStorage.getItem('kestrune:sidebar_collapsed')).toBe('true');
  });
});

describe('page events', () => {
  const patches = () => sent.filter((request) => request.method === 'PATCH').map((request) => request.body);

  it('switches learning mode by Ctrl+L and by event, saving each value', async () => {
    await renderFrame();
    fireEvent.keyDown(document.body, { key: 'l', ctrlKey: true });
    expect(await screen.findByTestId('learn-panel')).toBeInTheDocument();
    fire(learningModeEvent, false);
    await waitFor(() => expect(screen.queryByTestId('learn-panel')).not.toBeInTheDocument());
    fire(learningModeEvent);
    await screen.findByTestId('learn-panel');
    expect(patches()).toEqual(['{"learningMode":true}', '{"learningMode":false}', '{"learningMode":true}']);
  });

  it.each([
    ['refuses it', () => Promise.resolve(new Response('{"error":"disk full"}', { status: 500 }))],
    ['cannot be reached', () => Promise.reject(new TypeError('Failed to fetch'))],
  ])('turns learning mode back off when the sidecar %s', async (_case, refusal) => {
    await renderFrame();
    const answered = vi.mocked(fetch).getMockImplementation();
    const patched = vi.fn();
    vi.mocked(fetch).mockImplementation((input, init) => {
      if (init?.method !== 'PATCH') return answered!(input, init);
      patched(init.body);
      return refusal();
    });
    fireEvent.keyDown(document.body, { key: 'l', ctrlKey: true });
    await waitFor(() => expect(patched).toHaveBeenCalledWith('{"learningMode":true}'));
    await waitFor(() => expect(screen.queryByTestId('learn-panel')).not.toBeInTheDocument());
    // Still off a moment later: nothing switches it on again.
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(screen.queryByTestId('learn-panel')).not.toBeInTheDocument();
  });

  it('makes an added project active by its id, and ignores an id the list does not hold', async () => {
    await renderFrame();
    fire(projectAddedEvent, { id: 'p2' });
    await screen.findByText('Beta');
    // The header draws the name before the effect that hands the id to the store has run.
    await waitFor(() => expect(useUIStore.getState().activeProjectId).toBe('p2'));
    fire(projectAddedEvent, { id: 'gone' });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.getByText('Beta')).toBeInTheDocument();
    fire(projectAddedEvent);
    await screen.findByText('Alpha');
  });

  it('opens the mission bar for a mission the tray asked for before the page was up', async () => {
    localStorage.setItem(pendingOpenMissionKey, '1');
    await renderFrame();
    expect(await screen.findByRole('dialog', { name: 'Mission' })).toBeInTheDocument();
    expect(localStorage.getItem(pendingOpenMissionKey)).toBeNull();
  });

  it('inside the host: applies the tray setting, returns to the first project, and keeps the context menu', async () => {
    const invoke = installBridge(async (command, args) => {
      if (command === 'api_fetch') return { ...answer(String(args.path)), headers: {} };
      return null;
    });
    await renderFrame();
    fire(projectAddedEvent, { id: 'p2' });
    await screen.findByText('Beta');

    fire(configChangedEvent);
    await screen.findByText('Alpha');
    await waitFor(() => expect(invoke).toHaveBeenCalledWith('set_tray_visible', { visible: false }));

    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    removeBridge();
    const browserMenu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(browserMenu);
    expect(browserMenu.defaultPrevented).toBe(false);
  });

  it.each([['kestrune:about', 'About Kestrune'], ['kestrune:bug-report', 'Report an Issue'], ['kestrune:reflect-open', 'Reflect'], ['kestrune:open-github-repos', 'GitHub Repositories']])(
    '%s opens its dialog',
    async (name, dialog) => {
      await renderFrame();
      fire(name);
      fire(name);
      expect(await screen.findByRole('dialog', { name: dialog })).toBeInTheDocument();
    },
  );
});
