import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../shell/apiFetch';
import { buildServerSettings, resetServerStore, useServerStore } from '../shell/serverStore';
import { BrowserAccessSection } from './BrowserAccessSection';
import { renderInSettingsView } from './testSettingsView';
import { UpdatesSection } from './UpdatesSection';

vi.mock('../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

interface Sent {
  path: string;
  method: string;
  body: unknown;
}

let sent: Sent[];
let storedConfig: Record<string, unknown>;
let passwordAnswer: () => Response;
// What a read of the settings waits for before it is answered.
let configRead: Promise<void>;

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

beforeEach(() => {
  resetServerStore();
  sent = [];
  storedConfig = {};
  passwordAnswer = () => json(200, {});
  configRead = Promise.resolve();
  vi.mocked(apiFetch).mockImplementation(async (path, options = {}) => {
    const method = options.method ?? 'GET';
    const body = options.body ? JSON.parse(options.body as string) : undefined;
    sent.push({ path, method, body });
    if (path === '/api/config' && method === 'GET') {
      await configRead;
      return json(200, storedConfig);
    }
    if (path === '/api/config' && body?.browserAccessPassword !== undefined) return passwordAnswer();
    return json(200, {});
  });
});

afterEach(() => {
  vi.useRealTimers();
});

const changes = () => sent.filter((request) => request.method !== 'GET').map((request) => request.body);

describe('the automatic-update switch', () => {
  it('shows on while the setting is missing and sends false on a click', async () => {
    // The store as a sidecar that never wrote the key leaves it: absent from the working copy.
    useServerStore.setState({ config: { ...buildServerSettings({}), autoUpdate: undefined } });
    renderInSettingsView(<UpdatesSection />);
    const toggle = screen.getByRole('switch');
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    await act(async () => fireEvent.click(toggle));
    expect(changes()).toEqual([{ autoUpdate: false }]);
  });

  it('sends true only when the setting was exactly false', async () => {
    useServerStore.setState({ config: buildServerSettings({ autoUpdate: false }) });
    renderInSettingsView(<UpdatesSection />);
    await act(async () => fireEvent.click(screen.getByRole('switch')));
    expect(changes()).toEqual([{ autoUpdate: true }]);
  });
});

describe('the browser-access password', () => {
  const field = () => screen.getByLabelText('Access password') as HTMLInputElement;

  it('reads as saved only after the sidecar took it, and then follows what the sidecar holds', async () => {
    useServerStore.setState({ config: buildServerSettings({ browserAccess: true }) });
    renderInSettingsView(<BrowserAccessSection />);
    expect(field().placeholder).toBe('No password set');
    expect(screen.getByText('Warning: no password set.')).toBeTruthy();
    const save = screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);

    fireEvent.change(field(), { target: { value: 'hunter2hunt' } });
    expect(save.disabled).toBe(true);
    fireEvent.change(field(), { target: { value: 'hunter2hunter2' } });
    expect(save.disabled).toBe(false);
    storedConfig = { browserAccess: true, browserAccessPasswordSet: true };
    await act(async () => fireEvent.click(save));

    expect(changes()).toEqual([{ browserAccessPassword: 'hunter2hunter2' }]);
    expect(screen.getByRole('button', { name: 'Saved' })).toBeTruthy();
    expect(field().value).toBe('');
    expect(field().placeholder).toBe('********');
    expect(screen.queryByText('Warning: no password set.')).toBeNull();
  });

  it('says "Saved" only once the warning is gone, when the sidecar is slow to say it holds a password', async () => {
    useServerStore.setState({ config: buildServerSettings({ browserAccess: true }) });
    renderInSettingsView(<BrowserAccessSection />);
    fireEvent.change(field(), { target: { value: 'hunter2hunter2' } });
    storedConfig = { browserAccess: true, browserAccessPasswordSet: true };
    let answerRead = () => {};
    configRead = new Promise((resolve) => {
      answerRead = resolve;
    });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(changes()).toEqual([{ browserAccessPassword: 'hunter2hunter2' }]);
    expect(screen.queryByRole('button', { name: 'Saved' })).toBeNull();

    await act(async () => answerRead());
    expect(screen.getByRole('button', { name: 'Saved' })).toBeTruthy();
    expect(screen.queryByText('Warning: no password set.')).toBeNull();
  });

  it.each([
    { what: 'a refusal with an error', answer: () => json(409, { error: 'Port 7843 is in use.' }), shown: 'Port 7843 is in use.' },
    { what: 'a refusal without JSON', answer: () => new Response('oops', { status: 500 }), shown: 'The password was not saved (HTTP 500).' },
  ])('keeps the text and shows why after $what', async ({ answer, shown }) => {
    passwordAnswer = answer;
    useServerStore.setState({ config: buildServerSettings({ browserAccess: true }) });
    renderInSettingsView(<BrowserAccessSection />);
    fireEvent.change(field(), { target: { value: 'hunter2hunter2' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));

    expect(screen.getByRole('alert').textContent).toBe(shown);
    expect(field().value).toBe('hunter2hunter2');
    expect(screen.queryByRole('button', { name: 'Saved' })).toBeNull();
    expect(screen.getByText('Warning: no password set.')).toBeTruthy();
  });

  it('is offered only while browser access is on', () => {
    useServerStore.setState({ config: buildServerSettings({ browserAccess: false, browserAccessPasswordSet: true }) });
    renderInSettingsView(<BrowserAccessSection />);
    expect(screen.queryByLabelText('Access password')).toBeNull();
    expect(screen.queryByText('Warning: no password set.')).toBeNull();
  });
});
