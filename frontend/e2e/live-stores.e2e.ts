// The stores stay current against the stand-in sidecar: the live event stream in a browser, the
// boot batch and the agent-activity report inside the host (fake bridge).
import type { BrowserContext, WebSocketRoute } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { fakeHost, openSidecarPage, until } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();

/** A request to the sidecar as the host would send it, with the internal token. */
async function sidecarRequest(method: string, path: string, body?: unknown) {
  const response = await fetch(suite.sidecar.origin + path, {
    method,
    headers: { authorization: `Bearer ${suite.sidecar.token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: response.status, body: (await response.json()) as Record<string, unknown> };
}

interface StreamConnection {
  /** Texts the page sent, in order. */
  sent: string[];
  /** Texts the sidecar sent the page, in order. */
  received: string[];
  route: WebSocketRoute;
}

/** Passes the page's /ws connections through to the sidecar, recording both directions. */
async function watchStream(ownContext: BrowserContext): Promise<StreamConnection[]> {
  const connections: StreamConnection[] = [];
  await ownContext.routeWebSocket(/\/ws(\?|$)/, (route) => {
    const connection: StreamConnection = { sent: [], received: [], route };
    connections.push(connection);
    const server = route.connectToServer();
    route.onMessage((message) => {
      connection.sent.push(String(message));
      server.send(message);
    });
    server.onMessage((message) => {
      connection.received.push(String(message));
      route.send(message);
    });
  });
  return connections;
}

// These wait on the stream's real timers: the sidecar's ping every 10 s, the page's 5 s reconnect.
const streamTestTimeoutMs = 60_000;

const typesOf = (texts: string[]) => texts.map((text) => (JSON.parse(text) as { type: string }).type);

describe('browser mode', () => {
  test('opens the stream and answers the sidecar\'s ping with a pong', async () => {
    const ownContext = await suite.newContext();
    const connections = await watchStream(ownContext);
    const page = await openSidecarPage(ownContext, suite.sidecar);
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();

    await until(() => connections.length === 1 && typesOf(connections[0]?.received ?? []).includes('ping'));
    await until(() => typesOf(connections[0]?.sent ?? []).includes('pong'));
    const address = new URL(connections[0]?.route.url() ?? '');
    expect(address.pathname).toBe('/ws');
    // The page key the sidecar wrote into the page; nothing was stored to resume from.
    expect(address.searchParams.get('page_key')).toMatch(/^[0-9a-f]{64}$/);
    expect(address.searchParams.has('since')).toBe(false);
    expect(typesOf(connections[0]?.sent ?? []).filter((type) => type !== 'pong')).toEqual([]);
  }, streamTestTimeoutMs);

  test('after a dropped connection it reconnects and asks for what it missed', async () => {
    const ownContext = await suite.newContext();
    const connections = await watchStream(ownContext);
    const page = await openSidecarPage(ownContext, suite.sidecar);
    // A ping shows that the sidecar's end of the connection has joined its event hub.
    await until(() => connections.length === 1 && typesOf(connections[0]?.received ?? []).includes('ping'));

    // Changes on the sidecar reach the page with their time stamps; the last one is the resume point.
    // The mission runs on the demo agent to its end, so nothing follows its last event.
    const launched = await sidecarRequest('POST', '/api/missions', { intent: 'Explain the build' });
    expect(launched.status).toBe(201);
    await until(() => typesOf(connections[0]?.received ?? []).includes('agent:complete'));
    const stamped = (connections[0]?.received ?? [])
      .map((text) => JSON.parse(text) as { type: string; ts?: string })
      .filter((event) => event.ts !== undefined);
    const last = stamped[stamped.length - 1]?.ts;
    await until(async () => (await page.evaluate(() => localStorage.getItem('kestrune:lastEventTs'))) === last);

    await connections[0]?.route.close({ code: 1001, reason: 'going away' });
    // The new connection names its resume point as it opens, so what was missed comes first.
    await until(() => connections.length === 2);
    expect(new URL(connections[1]?.route.url() ?? '').searchParams.get('since')).toBe(last);
  }, streamTestTimeoutMs);
});

describe('host mode', () => {
  test('reads the ten boot paths in one batch at once and again later, and opens no stream', async () => {
    const ownContext = await suite.newContext();
    const sockets: string[] = [];
    const host = await fakeHost(ownContext, suite.sidecar);
    const page = await host.open();
    page.on('websocket', (socket) => sockets.push(socket.url()));
    const batches = () => host.calls.filter((call) => call.command === 'api_fetch_batch');
    // The 5 s interval itself is the unit tests' business, with fake timers.
    await until(() => batches().length >= 2);

    expect(batches()[0]?.args).toEqual({
      paths: [
        '/api/health',
        '/api/adapters/health',
        '/api/adapters/paths',
        '/api/profiles',
        '/api/config',
        '/api/pool/status',
        '/api/sandbox/check',
        '/api/remote-hosts',
        '/api/sandboxes',
        '/api/agents/custom',
      ],
    });
    expect(batches()[1]?.args).toEqual(batches()[0]?.args);
    const published = await page.evaluate(() => {
      const data = (window as unknown as { __KESTRUNE_SETTINGS_DATA__?: { server?: { status?: string } } })
        .__KESTRUNE_SETTINGS_DATA__;
      return data?.server?.status;
    });
    expect(published).toBe('ok');
    expect(sockets).toEqual([]);
  });

  test('two running missions make the page tell the host that 2 agents run', async () => {
    const ownContext = await suite.newContext();
    // Missions other tests left running would count too.
    const earlier = await sidecarRequest('GET', '/api/missions?status=running');
    for (const mission of earlier.body.data as Array<{ id: string }>) {
      await sidecarRequest('POST', `/api/missions/${encodeURIComponent(mission.id)}/stop`);
    }
    // Missions run on an agent that waits, so both are still running while the page counts them.
    const agent = await sidecarRequest('POST', '/api/agents/custom', {
      displayName: 'Waiting mission agent',
      command: '/bin/sh',
      argsTemplate: ['-c', 'sleep 120', '{{prompt}}'],
      outputFormat: 'text',
    });
    expect(agent.status).toBe(201);
    const launched: string[] = [];
    for (const intent of ['First running mission', 'Second running mission']) {
      const mission = await sidecarRequest('POST', '/api/missions', { intent, adapter: agent.body.id });
      expect(mission.status).toBe(201);
      launched.push(String(mission.body.id));
    }
    const host = await fakeHost(ownContext, suite.sidecar);
    await host.open();

    const reports = () => host.calls.filter((call) => call.command === 'set_agents_active');
    // The tabs are restored one after another, so the count climbs to 2 and stays there.
    await until(() => reports().some((call) => call.args.count === 2));
    expect(reports().map((call) => call.args)).toEqual([
      { active: true, count: 1 },
      { active: true, count: 2 },
    ]);
    for (const id of launched) await sidecarRequest('POST', `/api/missions/${encodeURIComponent(id)}/stop`);
  });
});
