import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../shell/apiFetch';
import { settingsDataGlobal, settingsLoadedEvent } from '../shell/bootPoll';
import { useMissionStore } from '../shell/missionStore';
import { configChangedEvent, learningModeEvent } from '../shell/pageEvents';
import { resetServerStore, useServerStore } from '../shell/serverStore';
import { useUIStore } from '../shell/uiStore';
import { poolFieldValue } from './poolSettings';
import Settings from './Settings';
import { sectionSlug } from './SettingsSection';
import { filterSettingsNav } from './settingsNav';
import { tokenBudgetValue } from './TokenBudgetSection';

vi.mock('../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

interface SentRequest {
  path: string;
  method: string;
  body: unknown;
}

/** What the stand-in answers: a status with a JSON body, a rejected request, or an answer handed over later. */
type Reply = { status: number; body: unknown } | 'reject' | Promise<{ status: number; body: unknown }>;

let sent: SentRequest[];
/** The settings the stand-in answers GET /api/config with. */
let storedConfig: Record<string, unknown>;
let reply: (request: SentRequest) => Reply;
let configChanges: number;

const changes = () => sent.filter((request) => request.method !== 'GET');
const reads = (path: string) => sent.filter((request) => request.method === 'GET' && request.path === path);

function jsonResponse({ status, body }: { status: number; body: unknown }): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

/** A reply the test hands over later. */
function later() {
  let answer: (given: { status: number; body: unknown }) => void = () => {};
  const promise = new Promise<{ status: number; body: unknown }>((resolve) => {
    answer = resolve;
  });
  return { promise, answer };
}

// jsdom lays nothing out: no intersection observer and no element scrolling. The stub observer
// lets a test say which sections are in the column's top band.
class StubObserver {
  static last: StubObserver | undefined;
  observed: Element[] = [];
  constructor(
    readonly callback: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit,
  ) {
    StubObserver.last = this;
  }
  observe(element: Element) {
    this.observed.push(element);
  }
  unobserve() {}
  disconnect() {
    this.observed = [];
  }
  report(seen: Record<string, boolean>) {
    const entries = Object.entries(seen).map(([id, isIntersecting]) => ({
      target: this.observed.find((element) => element.getAttribute('data-section') === id)!,
      isIntersecting,
    }));
    act(() => this.callback(entries as unknown as IntersectionObserverEntry[], this as unknown as IntersectionObserver));
  }
}

const settle = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const column = () => document.querySelector<HTMLElement>('[data-settings-scroll]')!;
const handScroll = () => act(() => void column().dispatchEvent(new Event('scroll')));
// Plain selectors rather than role queries: the page is large and role queries are slow in jsdom.
const navigation = () => document.querySelector<HTMLElement>('nav[aria-label="Settings sections"]')!;
const navItems = () => [...navigation().querySelectorAll('[role="group"] button')];
const highlighted = () => navItems().flatMap((item) => (item.getAttribute('aria-current') === 'true' ? [item.textContent] : []));
const section = (id: string) => within(document.getElementById(id)!);
const switchIn = (testId: string) => within(screen.getByTestId(testId)).getByRole('switch');

async function openSettings(initialSection?: string) {
  const view = render(<Settings {...(initialSection === undefined ? {} : { initialSection })} />);
  await settle();
  return view;
}

beforeEach(() => {
  vi.useFakeTimers();
  resetServerStore();
  useUIStore.setState({ currentOrgId: null });
  useMissionStore.setState(useMissionStore.getInitialState(), true);
  delete (window as unknown as Record<string, unknown>)[settingsDataGlobal];
  sent = [];
  configChanges = 0;
  storedConfig = {};
  reply = (request) => {
    if (request.method !== 'GET') return { status: 200, body: {} };
    return request.path === '/api/config' ? { status: 200, body: storedConfig } : { status: 404, body: { error: 'Not found' } };
  };
  vi.mocked(apiFetch).mockImplementation(async (path, options = {}) => {
    const request = {
      path,
      method: options.method ?? 'GET',
      body: typeof options.body === 'string' ? JSON.parse(options.body) : undefined,
    };
    sent.push(request);
    const answer = reply(request);
    if (answer === 'reject') throw new TypeError('Failed to fetch');
    return jsonResponse(await answer);
  });
  window.addEventListener(configChangedEvent, countConfigChange);
  vi.stubGlobal('IntersectionObserver', StubObserver);
  Element.prototype.scrollTo = vi.fn();
  Element.prototype.scrollIntoView = vi.fn();
});

function countConfigChange() {
  configChanges++;
}

afterEach(() => {
  window.removeEventListener(configChangedEvent, countConfigChange);
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the frame', () => {
  it('lists every group and draws every section frame in page order, the shared memory only with an organisation', async () => {
    await openSettings();
    expect([...navigation().querySelectorAll('[role="group"]')].map((group) => group.getAttribute('aria-label'))).toEqual([
      'AI & Agents',
      'Integrations',
      'Team',
      'Workspace',
      'Application',
    ]);
    expect(navItems()).toHaveLength(20);
    const page = screen.getByTestId('settings-page');
    expect(page).toHaveTextContent('Configure agents, integrations, and preferences.');
    const ids = () => [...page.querySelectorAll('[data-section]')].map((element) => element.id);
    expect(ids()).toEqual([
      'account',
      'github',
      'agent-connections',
      'custom-agents',
      'pipeline-profiles',
      'instructions',
      'agent-pool',
      'token-budget',
      'model-selection',
      'learning-mode',
      'autonomy',
      'remote-hosts',
      'team-organization',
      'workspace-isolation',
      'desktop',
      'updates',
      'notifications',
      'browser-access',
      'server',
    ]);
    act(() => useUIStore.setState({ currentOrgId: 'org-1' }));
    expect(ids()).toContain('team-memory');
    expect(ids().indexOf('team-memory')).toBe(ids().indexOf('team-organization') + 1);
    // The fresh view asked for the store's data once.
    expect(reads('/api/config')).toHaveLength(1);
    expect(reads('/api/agents/custom')).toHaveLength(1);
  });

  it.each([
    ['Agent Pool', 'agent-pool'],
    ['  GitHub & Co.  ', 'github-co'],
    ['Über 9 Lives', 'ber-9-lives'],
    ['---', ''],
  ])('the slug of %j is %j', (title, slug) => {
    expect(sectionSlug(title)).toBe(slug);
  });

  it.each([
    ['INTEG', { Integrations: ['Account', 'GitHub', 'Remote Hosts'] }],
    ['integ', { Integrations: ['Account', 'GitHub', 'Remote Hosts'] }],
    ['pool', { 'AI & Agents': ['Agent Pool'] }],
    [' INTEG', {}],
    ['mode', { 'AI & Agents': ['Model Selection', 'Learning Mode'] }],
  ])('the search %j keeps %j', (query, expected) => {
    const kept = Object.fromEntries(
      filterSettingsNav(query).map((group) => [group.category, group.items.map((item) => item.label)]),
    );
    expect(kept).toEqual(expected);
  });

  it('lists everything for an empty or blank search, and the clear button empties the box', async () => {
    expect(filterSettingsNav('   ')).toHaveLength(5);
    await openSettings();
    const box = screen.getByLabelText('Search settings');
    expect(screen.queryByLabelText('Clear search')).toBeNull();
    fireEvent.change(box, { target: { value: 'pool' } });
    expect(navItems().map((item) => item.textContent)).toEqual(['Agent Pool']);
    // All sections stay on the page while the list is filtered.
    expect(document.querySelectorAll('[data-section]')).toHaveLength(19);
    fireEvent.click(screen.getByLabelText('Clear search'));
    expect(box).toHaveValue('');
    expect(navigation().querySelectorAll('[role="group"]')).toHaveLength(5);
  });

  it("shows the window's adapters while the store has none, read afresh on each settings-loaded", async () => {
    storedConfig = { rateLimitBehavior: 'fallback-to' };
    await openSettings();
    const agents = () =>
      [...screen.getByLabelText('Fallback agent').querySelectorAll('option')].map((option) => option.textContent);
    expect(agents()).toEqual(['Select agent']);
    Object.assign(window, { [settingsDataGlobal]: { adapters: [{ name: 'claude' }, { name: 'cloud:kimi-k2.5' }] } });
    act(() => void window.dispatchEvent(new Event(settingsLoadedEvent)));
    expect(agents()).toEqual(['Select agent', 'claude', 'cloud:kimi-k2.5']);
    act(() => useServerStore.setState({ adapters: [{ name: 'codex', available: false }] }));
    expect(agents()).toEqual(['Select agent', 'codex']);
  });
});

describe('saving the configuration', () => {
  it.each([
    ['Auto Model', 'auto-model-switch', 'autoModel', false],
    ['Model Escalation', 'model-escalation-switch', 'modelEscalation', false],
    ['Dual-Agent Verification', 'adversarial-verify-switch', 'adversarialVerify', true],
    ['Autopilot', 'autopilot-switch', 'autopilot', true],
    ['Unsafe CLI Mode', 'unsafe-cli-switch', 'unsafeCliMode', true],
  ])('%s shows its new state at once and sends only its key', async (_title, testId, key, next) => {
    await openSettings();
    reply = () => new Promise(() => {});
    fireEvent.click(screen.getByTestId(testId));
    expect(screen.getByTestId(testId)).toHaveAttribute('aria-checked', String(next));
    expect(changes()).toEqual([{ path: '/api/config', method: 'PATCH', body: { [key]: next } }]);
  });

  it.each([
    ['an error status', { status: 500, body: { error: 'disk full' } }],
    ['a rejected request', 'reject'],
  ] as const)('after %s it still fires config-changed, then reads the settings again', async (_case, refusal) => {
    await openSettings();
    const readsBefore = reads('/api/config').length;
    reply = (request) =>
      request.method === 'PATCH'
        ? refusal
        : request.path === '/api/config'
          ? { status: 200, body: { autopilot: false } }
          : { status: 404, body: {} };
    const autopilot = switchIn('autopilot-row');
    fireEvent.click(autopilot);
    expect(autopilot).toHaveAttribute('aria-checked', 'true');
    await settle();
    expect(configChanges).toBe(1);
    expect(reads('/api/config')).toHaveLength(readsBefore + 1);
    expect(autopilot).toHaveAttribute('aria-checked', 'false');
  });

  it('after a success reads nothing again and the change stays', async () => {
    await openSettings();
    const readsBefore = reads('/api/config').length;
    fireEvent.click(switchIn('unsafe-cli-row'));
    await settle();
    expect(configChanges).toBe(1);
    expect(reads('/api/config')).toHaveLength(readsBefore);
    expect(switchIn('unsafe-cli-row')).toHaveAttribute('aria-checked', 'true');
  });

  it('the Auto Model switch also sets the active mission tab', async () => {
    const setAutoModel = vi.spyOn(useMissionStore.getState(), 'setAutoModel');
    await openSettings();
    fireEvent.click(screen.getByTestId('auto-model-switch'));
    expect(setAutoModel).toHaveBeenCalledWith(false);
  });

  it('the learning switch saves learningMode and fires its event with the new value', async () => {
    const details: unknown[] = [];
    const onLearningMode = (event: Event) => details.push((event as CustomEvent).detail);
    window.addEventListener(learningModeEvent, onLearningMode);
    await openSettings();
    fireEvent.click(switchIn('learning-mode-row'));
    window.removeEventListener(learningModeEvent, onLearningMode);
    expect(details).toEqual([true]);
    expect(changes()).toEqual([{ path: '/api/config', method: 'PATCH', body: { learningMode: true } }]);
    await settle();
    expect(configChanges).toBe(1);
  });

  it('"Wait and retry automatically" saves the behaviour and clears the fallback agent in a second request', async () => {
    await openSettings();
    fireEvent.change(screen.getByLabelText('Rate limit behavior'), { target: { value: 'wait' } });
    await settle();
    expect(changes().map((request) => request.body)).toEqual([
      { rateLimitBehavior: 'wait' },
      { rateLimitFallbackAdapter: '' },
    ]);
    expect(configChanges).toBe(2);
  });

  it('choosing a specific agent keeps the stored one; without one the agent list shows "Select agent"', async () => {
    await openSettings();
    fireEvent.change(screen.getByLabelText('Rate limit behavior'), {
      target: { value: 'fallback-to' },
    });
    expect(changes().map((request) => request.body)).toEqual([{ rateLimitBehavior: 'fallback-to' }]);
    expect(screen.getByLabelText('Fallback agent')).toHaveDisplayValue('Select agent');
  });

  it('turning escalation off hides the escalation count; on again shows the stored number', async () => {
    await openSettings();
    const count = () => screen.queryByLabelText('Max auto-escalations');
    expect(count()).toHaveValue('2');
    fireEvent.click(screen.getByTestId('model-escalation-switch'));
    expect(count()).toBeNull();
    fireEvent.click(screen.getByTestId('model-escalation-switch'));
    expect(count()).toHaveValue('2');
  });
});

describe('the number fields', () => {
  it.each([
    ['', null],
    ['abc', null],
    ['7', 7],
    ['25', 25],
  ])('a pool field holding %j sends %j', (text, value) => {
    expect(poolFieldValue(text)).toBe(value);
  });

  it.each([
    ['', 0],
    ['12000', 12000],
  ])('the token field holding %j saves %j', (text, value) => {
    expect(tokenBudgetValue(text)).toBe(value);
  });

  it("the pool fields show 5 and 3 without a pool answer, then the sidecar's answer, and spring back on a refusal", async () => {
    await openSettings();
    const runs = section('agent-pool').getByLabelText('Max simultaneous agent runs:');
    const perGoal = section('agent-pool').getByLabelText('Max agents per goal:');
    expect(runs).toHaveValue(5);
    expect(perGoal).toHaveValue(3);

    reply = ({ body }) =>
      (body as { maxConcurrent: number }).maxConcurrent > 20
        ? { status: 400, body: { error: 'maxConcurrent must be a whole number from 1 to 20.' } }
        : { status: 200, body: { max_concurrent: 7, max_per_goal: 3 } };
    fireEvent.change(runs, { target: { value: '7' } });
    // The field shows what the sidecar holds, not what was typed.
    expect(runs).toHaveValue(5);
    await settle();
    expect(runs).toHaveValue(7);
    expect(useServerStore.getState().poolConfig?.max_concurrent).toBe(7);

    fireEvent.change(runs, { target: { value: '25' } });
    await settle();
    expect(changes().map((request) => request.body)).toEqual([{ maxConcurrent: 7 }, { maxConcurrent: 25 }]);
    expect(runs).toHaveValue(7);
  });

  it('clearing the token field saves 0', async () => {
    storedConfig = { taskTokenBudget: 50000 };
    await openSettings();
    const field = screen.getByLabelText('Per-task token limit');
    expect(field).toHaveValue(50000);
    fireEvent.change(field, { target: { value: '' } });
    expect(field).toHaveValue(0);
    await settle();
    expect(changes()).toEqual([{ path: '/api/config', method: 'PATCH', body: { taskTokenBudget: 0 } }]);
  });

  it.each([
    ['a pool field', () => section('agent-pool').getByLabelText('Max agents per goal:'), '/api/pool/config'],
    ['the token field', () => screen.getByLabelText('Per-task token limit'), '/api/config'],
  ])("%s sends a keystroke's request only once the one before has settled", async (_field, field, path) => {
    await openSettings();
    const first = later();
    const answers = [first.promise];
    reply = () => answers.shift() ?? { status: 200, body: { max_per_goal: 12 } };
    fireEvent.change(field(), { target: { value: '1' } });
    fireEvent.change(field(), { target: { value: '12' } });
    await settle();
    expect(changes().map((request) => [request.path, Object.values(request.body as object)])).toEqual([[path, [1]]]);
    first.answer({ status: 200, body: { max_per_goal: 1 } });
    await settle();
    expect(changes().map((request) => [request.path, Object.values(request.body as object)])).toEqual([
      [path, [1]],
      [path, [12]],
    ]);
  });
});

describe('where the view opens and what it highlights', () => {
  it('opens at the given section and highlights it before any scrolling', async () => {
    await openSettings('browser-access');
    expect(highlighted()).toEqual(['Browser Access']);
    expect(Element.prototype.scrollTo).not.toHaveBeenCalled();
    await settle(150);
    expect(Element.prototype.scrollTo).toHaveBeenCalledTimes(1);
    await settle(650);
    expect(Element.prototype.scrollTo).toHaveBeenCalledTimes(3);
  });

  it('opened without a section goes to the top and highlights nothing', async () => {
    const view = render(<Settings />);
    column().scrollTop = 300;
    await settle(50);
    expect(column().scrollTop).toBe(0);
    expect(highlighted()).toEqual([]);
    view.unmount();
  });

  it('moves the highlight only after the first hand scroll, and then by list order rather than page order', async () => {
    await openSettings();
    await settle(1000);
    const spy = StubObserver.last!;
    expect(spy.options.root).toBe(column());
    expect([spy.options.rootMargin, spy.options.threshold]).toEqual(['0px 0px -70% 0px', 0]);
    spy.report({ instructions: true, 'agent-pool': true });
    expect(highlighted()).toEqual([]);
    handScroll();
    spy.report({ 'token-budget': true });
    // "Agent Pool" of "AI & Agents" wins over "Project Instructions", which stands above it.
    expect(highlighted()).toEqual(['Agent Pool']);
    spy.report({ 'agent-pool': false });
    expect(highlighted()).toEqual(['Token Budget']);
    spy.report({ instructions: false, 'token-budget': false });
    expect(highlighted()).toEqual(['Token Budget']);
  });

  it("never takes the view's own scrolls for the user's", async () => {
    await openSettings('server');
    const spy = StubObserver.last!;
    handScroll();
    await settle(1000);
    handScroll();
    spy.report({ desktop: true });
    expect(highlighted()).toEqual(['Server']);
    await settle(600);
    // A click on an item scrolls too; its scroll events do not arm the spy either.
    fireEvent.click(screen.getByText('Agent Pool', { selector: 'nav button' }));
    handScroll();
    spy.report({ 'agent-pool': true });
    expect(highlighted()).toEqual(['Agent Pool']);
    spy.report({ 'agent-pool': false, autonomy: true });
    expect(highlighted()).toEqual(['Agent Pool']);
    await settle(600);
    handScroll();
    spy.report({ 'agent-pool': false });
    expect(highlighted()).toEqual(['Autonomy']);
  });

  it.each([
    ['a click on another item', () => fireEvent.click(screen.getByText('Agent Pool', { selector: 'nav button' })), ['Agent Pool']],
    [
      'a navigation to the view without a section',
      () => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: 'settings' })),
      [],
    ],
  ])("the opening's later scrolls give way to %s", async (_, interrupt, expected) => {
    await openSettings('server');
    await settle(200);
    act(interrupt);
    await settle(1500);
    expect(highlighted()).toEqual(expected);
  });

  it('a missing section is highlighted after ten retries without scrolling', async () => {
    await openSettings();
    await settle(1000);
    fireEvent.click(screen.getByText('Shared Memory', { selector: 'nav button' }));
    await settle(900);
    expect(highlighted()).toEqual([]);
    await settle(100);
    expect(highlighted()).toEqual(['Shared Memory']);
    expect(Element.prototype.scrollTo).not.toHaveBeenCalled();
  });
});
