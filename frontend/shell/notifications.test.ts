import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { notifyDesktopNotificationsEnabled } from './notificationConfirmation';
import {
  initNotifications,
  notifyAgentError,
  notifyReviewNeeded,
  notifyTaskCompleted,
  resetNotifications,
  sendNotification,
} from './notifications';
import { defaultServerConfig, resetServerStore, useServerStore } from './serverStore';
import { FakeNotification, installFakeNotification } from './testNotification';

function focused(hasFocus: boolean) {
  vi.spyOn(document, 'hasFocus').mockReturnValue(hasFocus);
}

async function ready(permission: NotificationPermission, storedLevel?: string) {
  installFakeNotification(permission);
  if (storedLevel !== undefined) localStorage.setItem('kestrune:notifications', storedLevel);
  await initNotifications();
  FakeNotification.requestPermission.mockClear();
}

beforeEach(() => {
  resetNotifications();
  resetServerStore();
  // As once the settings have come, with the switch on.
  useServerStore.getState().setConfig({ ...defaultServerConfig });
  localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('whether a notice is shown', () => {
  it.each([
    // level, page focused, priority, shown
    ['all', false, 'low', true],
    ['all', false, 'normal', true],
    ['all', true, 'normal', false],
    ['all', true, undefined, false],
    ['all', true, 'high', true],
    ['important', false, 'low', false],
    ['important', false, 'normal', true],
    ['important', true, 'normal', false],
    ['important', true, 'high', true],
    ['none', false, 'high', false],
    ['nonsense', true, 'low', false],
    ['nonsense', false, 'low', true],
  ] as const)('level %s, focused %s, priority %s: %s', async (level, hasFocus, priority, shown) => {
    await ready('granted', level);
    focused(hasFocus);
    expect(sendNotification({ title: 't', body: 'b', ...(priority ? { priority } : {}) })).toBe(shown);
    expect(FakeNotification.shown).toHaveLength(shown ? 1 : 0);
  });

  it.each([
    { permission: 'default' as const, asks: true },
    { permission: 'denied' as const, asks: false },
  ])('without permission ($permission) nothing shows; asks: $asks', async ({ permission, asks }) => {
    installFakeNotification(permission);
    FakeNotification.answer = 'denied';
    focused(false);
    expect(sendNotification({ title: 't', body: 'b', priority: 'high' })).toBe(false);
    expect(FakeNotification.requestPermission).toHaveBeenCalledTimes(asks ? 1 : 0);
    expect(FakeNotification.shown).toEqual([]);
  });

  it('counts a permission granted after start-up without a reload', async () => {
    await ready('denied');
    focused(false);
    expect(sendNotification({ title: 't', body: 'b' })).toBe(false);
    await notifyDesktopNotificationsEnabled({ permission: 'granted' });
    FakeNotification.permission = 'granted';
    expect(sendNotification({ title: 't', body: 'b' })).toBe(true);
  });

  it('shows nothing once the user switched desktop notifications off', async () => {
    await ready('granted');
    focused(false);
    useServerStore.getState().setConfig({ ...defaultServerConfig, desktopNotifications: false });
    expect(notifyReviewNeeded('Fix login', 'block')).toBe(false);
    expect(FakeNotification.shown).toEqual([]);
    expect(FakeNotification.requestPermission).not.toHaveBeenCalled();
  });

  it('shows nothing and asks nothing before the settings have come', async () => {
    resetServerStore();
    let answerSettings: (answer: Response) => void = () => {};
    vi.stubGlobal('fetch', vi.fn(() => new Promise<Response>((resolve) => (answerSettings = resolve))));
    installFakeNotification('default');
    const starting = initNotifications();
    focused(false);
    expect(sendNotification({ title: 't', body: 'b', priority: 'high' })).toBe(false);
    expect(FakeNotification.requestPermission).not.toHaveBeenCalled();
    // Settings with the switch off: the browser is never asked.
    answerSettings(new Response(JSON.stringify({ desktopNotifications: false }), { status: 200 }));
    await starting;
    expect(FakeNotification.requestPermission).not.toHaveBeenCalled();
    expect(FakeNotification.shown).toEqual([]);
  });

  it('is false, not a throw, when showing fails', async () => {
    await ready('granted');
    focused(false);
    vi.stubGlobal(
      'Notification',
      Object.assign(
        function broken() {
          throw new Error('not allowed');
        },
        { permission: 'granted' },
      ),
    );
    expect(sendNotification({ title: 't', body: 'b' })).toBe(false);
  });
});

describe('a shown notice', () => {
  it.each([
    { priority: 'high' as const, closesAfter: 15_000, silent: false },
    { priority: 'normal' as const, closesAfter: 8000, silent: false },
    { priority: 'low' as const, closesAfter: 8000, silent: true },
  ])('$priority: closes after $closesAfter ms, silent $silent', async ({ priority, closesAfter, silent }) => {
    await ready('granted');
    focused(false);
    vi.useFakeTimers();
    sendNotification({ title: 't', body: 'b', priority, tag: 'x' });
    const [shown] = FakeNotification.shown;
    expect(shown?.options).toEqual({ body: 'b', tag: 'x', silent, icon: '/favicon.svg' });
    vi.advanceTimersByTime(closesAfter - 1);
    expect(shown?.closed).toBe(false);
    vi.advanceTimersByTime(1);
    expect(shown?.closed).toBe(true);
  });

  it('on a click focuses the page, runs the action and closes', async () => {
    await ready('granted');
    focused(false);
    const focus = vi.spyOn(window, 'focus').mockImplementation(() => {});
    const navigated = vi.fn();
    window.addEventListener('kestrune:navigate', navigated);
    notifyReviewNeeded('Fix login', 'notify');
    const [shown] = FakeNotification.shown;
    shown?.onclick?.();
    window.removeEventListener('kestrune:navigate', navigated);
    expect(focus).toHaveBeenCalled();
    expect((navigated.mock.calls[0]?.[0] as CustomEvent).detail).toBe('floor');
    expect(shown?.closed).toBe(true);
  });
});

describe('the ready-made notices', () => {
  it.each([
    { send: () => notifyReviewNeeded('Fix login', 'block'), title: 'Review Required', body: 'Fix login', tag: 'review' },
    { send: () => notifyReviewNeeded('Fix login', 'auto'), title: 'Task Ready for Review', body: 'Fix login', tag: 'review' },
    { send: () => notifyTaskCompleted('Fix login', 'codex'), title: 'Task Completed', body: 'Fix login (codex)', tag: 'task-complete' },
    {
      send: () => notifyAgentError('Fix login', 'x'.repeat(250)),
      title: 'Agent Error',
      body: `Fix login: ${'x'.repeat(100)}`,
      tag: 'agent-error',
    },
  ])('$title: $tag', async ({ send, title, body, tag }) => {
    await ready('granted');
    focused(false);
    expect(send()).toBe(true);
    expect(FakeNotification.shown[0]).toMatchObject({ title, options: { body, tag } });
  });
});

describe('the confirmation', () => {
  it.each([
    { name: 'no facility', options: { notification: undefined }, noFacility: true, result: { permission: 'denied', fired: false } },
    { name: 'granted', options: { permission: 'granted' as const }, result: { permission: 'granted', fired: true } },
    { name: 'denied', options: { permission: 'denied' as const }, result: { permission: 'denied', fired: false } },
    {
      name: 'asked and granted',
      options: { permission: 'default' as const, requestPermission: async () => 'granted' as const },
      result: { permission: 'granted', fired: true },
    },
    {
      name: 'asking fails',
      options: { permission: 'default' as const, requestPermission: async () => Promise.reject(new Error('x')) },
      result: { permission: 'denied', fired: false },
    },
  ])('$name → $result', async ({ options, noFacility, result }) => {
    installFakeNotification('default');
    if (noFacility) vi.stubGlobal('Notification', undefined);
    expect(await notifyDesktopNotificationsEnabled(options)).toEqual(result);
    if (result.fired) {
      expect(FakeNotification.shown[0]).toMatchObject({
        title: 'Kestrune',
        options: { body: 'Notifications are enabled. You’ll get alerts when a mission completes or needs review.', silent: false },
      });
    }
  });
});
