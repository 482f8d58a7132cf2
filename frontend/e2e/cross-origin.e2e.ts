// Another local page (a project's dev server on another loopback port) shares the app's session
// cookie, since browsers do not tell ports apart. Its form posts and WebSockets must fail, while
// the app's own page goes on working.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { openSidecarPage, until } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();

async function sidecarRequest(method: string, path: string, body?: unknown) {
  const response = await fetch(suite.sidecar.origin + path, {
    method,
    headers: { authorization: `Bearer ${suite.sidecar.token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return (await response.json()) as Record<string, unknown>;
}

// The other page: a multipart form that would create a goal, sent into a frame, and a WebSocket
// to the event stream, each reporting how it ended.
function otherPage(sidecarOrigin: string): string {
  const stream = sidecarOrigin.replace(/^http/, 'ws') + '/ws';
  return `<!doctype html><title>Another local page</title>
<iframe name="sink"></iframe>
<form id="form" method="POST" action="${sidecarOrigin}/api/goals" enctype="multipart/form-data" target="sink">
  <input name="payload" value='{"title":"Planted by another page"}'>
</form>
<script>
  window.outcome = { stream: 'pending', form: 'pending' };
  const socket = new WebSocket(${JSON.stringify(stream)});
  socket.onopen = () => { window.outcome.stream = 'open'; };
  socket.onclose = () => { if (window.outcome.stream === 'pending') window.outcome.stream = 'refused'; };
  document.querySelector('iframe').onload = () => { window.outcome.form = 'sent'; };
  document.getElementById('form').submit();
</script>`;
}

let other: Server;
let otherOrigin = '';

beforeAll(async () => {
  other = createServer((_request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(otherPage(suite.sidecar.origin));
  });
  await new Promise<void>((resolve) => other.listen(0, '127.0.0.1', resolve));
  otherOrigin = `http://127.0.0.1:${(other.address() as AddressInfo).port}`;
});

afterAll(async () => {
  await new Promise((resolve) => other.close(resolve));
});

test('a page from another loopback port can neither post a form nor open the stream; the app still can', async () => {
  const context = await suite.newContext();
  const app = await openSidecarPage(context, suite.sidecar);
  await app.getByRole('heading', { name: 'Dashboard' }).waitFor();

  // The session cookie is in the browser now, and goes with the other page's requests too.
  const attacker = await context.newPage();
  await attacker.goto(otherOrigin);
  await until(async () => {
    const outcome = await attacker.evaluate(() => (window as unknown as { outcome: Record<string, string> }).outcome);
    return outcome.stream !== 'pending' && outcome.form !== 'pending';
  });
  const outcome = await attacker.evaluate(() => (window as unknown as { outcome: Record<string, string> }).outcome);
  expect(outcome.stream).toBe('refused');
  const goals = (await sidecarRequest('GET', '/api/goals')).data as Array<{ title: string }>;
  expect(goals.map((goal) => goal.title)).not.toContain('Planted by another page');

  // The app's own page: its stream receives events, and its changes are kept.
  const frames: string[] = [];
  app.on('websocket', (socket) => socket.on('framereceived', (frame) => frames.push(String(frame.payload))));
  await app.reload();
  await app.getByRole('heading', { name: 'Dashboard' }).waitFor();
  // Until the stream has joined, a change may come before it; each try makes a goal of its own.
  const reached = async () => {
    const made = await sidecarRequest('POST', '/api/goals', { title: 'Made by the host' });
    const deadline = Date.now() + 2000;
    while (Date.now() < deadline) {
      if (frames.some((frame) => frame.includes(String(made.id)))) return true;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return false;
  };
  await until(reached);
  await app.keyboard.press('Control+l');
  await until(async () => (await sidecarRequest('GET', '/api/config')).learningMode === true);
  await app.keyboard.press('Control+l');
  await until(async () => (await sidecarRequest('GET', '/api/config')).learningMode === false);
});
