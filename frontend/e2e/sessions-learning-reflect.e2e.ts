// The sessions view, the learning panel and the reflect dialog in chromium against the stand-in
// with the demo agent at a pace: runs searched and sorted by the server, a running task run
// followed live; found sessions (a fixture folder, fake CLIs on the server's PATH) imported and
// taken over into a chat; learning mode explaining a mission, in the main window and in the
// learning window; and a memory consolidation started and read.
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page, WebSocket } from 'playwright-core';
import { afterAll, describe, expect, test } from 'vitest';
import { fakeHost, openSidecarPage, requestSidecarJson, until } from './appPages';
import { e2eSuite } from './suite';

const fixture = mkdtempSync(path.join(tmpdir(), 'kestrune-sessions-'));
const project = path.join(fixture, 'shop');
// A folder that is no git repository: a session recorded there cannot be taken over.
const notes = path.join(fixture, 'notes');
const fakeBin = path.join(fixture, 'bin');

function writeFixture() {
  mkdirSync(project, { recursive: true });
  mkdirSync(notes, { recursive: true });
  writeFileSync(path.join(project, 'README.md'), '# Shop\n');
  const git = (...args: string[]) => execFileSync('git', ['-C', project, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args]);
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('commit', '-qm', 'first');
  const session = (projectDir: string, summary: string, lines: string[]) =>
    [JSON.stringify({ type: 'session', projectDir, gitBranch: 'main', summary }), ...lines.map((line, index) => JSON.stringify({ type: 'message', role: index % 2 ? 'assistant' : 'user', content: line }))].join('\n') + '\n';
  for (const [adapter, id, summary, folder] of [
    ['claude', 'c-1', 'Fix the login form', project],
    ['codex', 'x-1', 'Tidy the build', project],
    ['gemini', 'g-1', 'Explain the cache', notes],
  ] as const) {
    mkdirSync(path.join(fixture, adapter), { recursive: true });
    writeFileSync(path.join(fixture, adapter, `${id}.jsonl`), session(folder, summary, ['Please look', 'Looking now']));
  }
  mkdirSync(fakeBin, { recursive: true });
  for (const cli of ['claude', 'codex']) {
    writeFileSync(path.join(fakeBin, cli), `#!/bin/sh\necho "${cli}   1.0.0\n(fake)"\n`);
    chmodSync(path.join(fakeBin, cli), 0o755);
  }
}
writeFixture();

const suite = e2eSuite({
  sidecarEnv: () => ({
    KESTRUNE_DEMO_AGENT_PACE_MS: '40',
    KESTRUNE_DEMO_AGENT_LINES: '150',
    KESTRUNE_CLAUDE_SESSIONS: path.join(fixture, 'claude'),
    KESTRUNE_CODEX_SESSIONS: path.join(fixture, 'codex'),
    KESTRUNE_GEMINI_SESSIONS: path.join(fixture, 'gemini'),
    PATH: `${fakeBin}:${process.env.PATH ?? ''}`,
  }),
});

afterAll(() => rmSync(fixture, { recursive: true, force: true }));

const sidecarJson = (method: string, pathname: string, body?: unknown) => requestSidecarJson(suite.sidecar, method, pathname, body);

/** The socket frames the page sends, parsed. */
function sentFrames(page: Page): Array<Record<string, unknown>> {
  const frames: Array<Record<string, unknown>> = [];
  page.on('websocket', (socket: WebSocket) =>
    socket.on('framesent', ({ payload }) => {
      try {
        frames.push(JSON.parse(String(payload)) as Record<string, unknown>);
      } catch {
        // not ours
      }
    }),
  );
  return frames;
}

async function openView(view: string, recordFrames = false) {
  const context = await suite.newContext({ context: { viewport: { width: 1360, height: 860 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  const page = await context.newPage();
  const frames = recordFrames ? sentFrames(page) : [];
  const url = new URL('/', suite.sidecar.origin);
  url.searchParams.set('_dt', suite.sidecar.token);
  await page.goto(url.toString());
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await page.evaluate((name) => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: name })), view);
  return { page, frames };
}

/** A task whose demo run is under way (a reassignment starts it). */
async function runningTask(title: string): Promise<string> {
  const task = await sidecarJson('POST', '/api/tasks', { title, description: 'A task for the sessions view' });
  const taskId = String(task.id);
  await sidecarJson('PATCH', `/api/tasks/${taskId}`, { status: 'failed' });
  await sidecarJson('POST', `/api/tasks/${taskId}/reassign`, { adapter: 'claude' });
  return taskId;
}

describe('the sessions view', () => {
  test('searches and sorts runs on the server and follows a running run live', async () => {
    const { page, frames } = await openView('sessions', true);
    const queries: URLSearchParams[] = [];
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.pathname === '/api/sessions/runs') queries.push(url.searchParams);
    });
    await page.getByTestId('sessions-view').waitFor();
    await page.getByTestId('sessions-empty').getByText('Run a goal or mission to see agent sessions here.').waitFor();

    const taskId = await runningTask('Greet the user');
    await page.getByTestId('sessions-search').pressSequentially('Gre ');
    await page.getByTestId('session-run-row').filter({ hasText: 'Greet the user' }).waitFor();
    // The row can show from an earlier key's answer, before the last key's request has been seen.
    await expect.poll(() => queries.slice(-4).map((query) => query.toString())).toEqual([
      'q=G&sort=date&order=desc&limit=100',
      'q=Gr&sort=date&order=desc&limit=100',
      'q=Gre&sort=date&order=desc&limit=100',
      'q=Gre&sort=date&order=desc&limit=100',
    ]);
    await page.getByTestId('sort-tokens').click();
    await page.getByTestId('sort-tokens').click();
    await expect.poll(() => queries.at(-1)?.toString()).toBe('q=Gre&sort=tokens&order=asc&limit=100');
    expect(await page.getByTestId('sort-tokens').textContent()).toBe('Tokens ^');

    await page.getByTestId('session-run-row').first().click();
    await page.getByTestId('session-follow-live').click();
    await until(() => frames.some((frame) => frame.type === 'chat:subscribe' && frame.taskId === taskId));
    const detail = page.getByTestId('session-run-detail');
    await detail.getByTestId('live-badge').waitFor();
    const agentCards = page.getByTestId('transcript-message').filter({ hasText: 'Agent' });
    const grown = async () => (await page.getByTestId('session-transcript').textContent())?.length ?? 0;
    await until(async () => (await grown()) > 0);
    const before = await grown();
    await until(async () => (await grown()) > before + 20);
    await page.screenshot({ path: path.join(suite.screenshotDir, 'sessions-follow-live.png') });
    await detail.getByTestId('live-badge').waitFor({ state: 'detached', timeout: 20_000 });
    expect(await page.getByTestId('live-badge').count()).toBe(0);
    expect(frames).toContainEqual({ type: 'chat:unsubscribe', taskId });
    // Only the chunks that came while following grew the one card they started.
    expect(await agentCards.count()).toBeGreaterThanOrEqual(1);
  });

  test('lists found sessions, imports one and takes another over into a chat', async () => {
    const { page, frames } = await openView('sessions', true);
    await page.getByTestId('sessions-tab-external').click();
    await page.getByTestId('session-row').first().waitFor();
    await page.getByTestId('sessions-detected').getByText('claude').waitFor();
    expect(await page.getByTestId('sessions-detected').textContent()).toContain('Detected:');
    expect(await page.getByTestId('session-chip-all').textContent()).toBe('all3');
    expect(await page.getByTestId('session-chip-codex').textContent()).toBe('codex1');
    const row = (summary: string) => page.getByTestId('session-row').filter({ hasText: summary });
    expect(await row('Explain the cache').getByTestId('session-take-over').count()).toBe(0);

    await row('Explain the cache').getByTestId('session-import').click();
    await row('Explain the cache').getByText('Imported (2 messages)').waitFor();

    await row('Fix the login form').getByTestId('session-take-over').click();
    const chat = page.getByTestId('takeover-chat');
    await chat.getByTestId('takeover-status').getByText('active').waitFor();
    const input = chat.getByTestId('takeover-input');
    await input.fill('  What is left?  ');
    await input.press('Enter');
    await until(() => frames.some((frame) => frame.type === 'chat:send' && frame.message === 'What is left?'));
    const agentReply = chat.getByTestId('takeover-entry').filter({ hasText: 'You said: What is left?' });
    await agentReply.waitFor();
    expect(await agentReply.count()).toBe(1);
    // The sidecar sends the user's line back to every listener; the chat shows it once.
    expect(await chat.locator('[data-testid="takeover-entry"][data-role="user"]').count()).toBe(1);
    expect(await chat.getByTestId('takeover-streaming').count()).toBe(0);
    await page.screenshot({ path: path.join(suite.screenshotDir, 'sessions-takeover.png') });

    const paused = page.waitForRequest((request) => request.method() === 'POST' && new URL(request.url()).pathname.endsWith('/pause'));
    await input.press('Control+.');
    await paused;
    await chat.getByTestId('takeover-status').getByText('paused').waitFor();
    expect(await input.getAttribute('placeholder')).toBe('Chat is paused');
    const taskId = frames.find((frame) => frame.type === 'chat:send')?.taskId;
    await chat.getByTestId('takeover-close').click();
    await until(() => frames.some((frame) => frame.type === 'chat:unsubscribe' && frame.taskId === taskId));
    await page.getByTestId('session-detail').or(page.getByTestId('sessions-nothing-selected')).waitFor();
  });
});

describe('the learning panel', () => {
  test('explains a mission as it runs, in the main window and in the learning window, and keeps its dragged place', async () => {
    const context = await suite.newContext({ context: { viewport: { width: 1280, height: 800 } } });
    await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
    const page = await openSidecarPage(context, suite.sidecar);
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await page.keyboard.press('Control+l');
    await page.getByTestId('learn-panel').waitFor();

    const learningWindow = await openSidecarPage(await suite.newContext(), suite.sidecar, '/?panel=learning');
    await learningWindow.getByTestId('learn-panel').waitFor();
    expect(await learningWindow.getByTestId('learn-panel-popout-btn').count()).toBe(0);

    await until(async () => (await sidecarJson('GET', '/api/config')).learningMode === true);
    await sidecarJson('POST', '/api/missions', { intent: 'Tidy the build', mode: 'research' });
    // Both windows follow the same events, so both show the run building at once.
    await Promise.all([page, learningWindow].map((shown) => shown.getByTestId('learn-panel-active').getByText('AGENT_COMMENTARY // BUILDING').waitFor()));
    for (const shown of [page, learningWindow]) {
      const active = shown.getByTestId('learn-panel-active');
      await active.getByText('An answer to: Tidy the build').waitFor();
      await active.getByText('Read the request, look at the folder, then answer.').waitFor();
    }
    await page.screenshot({ path: path.join(suite.screenshotDir, 'learn-panel-building.png') });
    for (const shown of [page, learningWindow])
      await shown.getByTestId('learn-panel-active').getByText('AGENT_COMMENTARY // COMPLETE').waitFor({ timeout: 20_000 });

    const handle = await page.getByTestId('learn-panel-drag-handle').boundingBox();
    if (!handle) throw new Error('no drag handle');
    await page.mouse.move(handle.x + 5, handle.y + 5);
    await page.mouse.down();
    await page.mouse.move(200, 150, { steps: 4 });
    await page.mouse.up();
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('kestrune:learn-panel-pos'))) ?? 'null') as { x: number; y: number };
    expect(stored.x).toBeGreaterThanOrEqual(0);
    expect(stored.y).toBeGreaterThanOrEqual(0);
    // A page in a plain browser starts with learning mode off; the place is the stored one.
    await page.reload();
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await page.keyboard.press('Control+l');
    const panel = page.getByTestId('learn-panel');
    await panel.waitFor();
    const box = await panel.boundingBox();
    expect(Math.round(box?.x ?? -1)).toBe(Math.round(stored.x));
    expect(Math.round(box?.y ?? -1)).toBe(Math.round(stored.y));
    await page.keyboard.press('Control+l');
    await panel.waitFor({ state: 'detached' });
  });

  test('pops out through the host with the page\'s origin and path', async () => {
    await sidecarJson('PATCH', '/api/config', { learningMode: false });
    const context = await suite.newContext();
    await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
    const host = await fakeHost(context, suite.sidecar);
    const page = await host.open();
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await page.keyboard.press('Control+l');
    await page.getByTestId('learn-panel').getByTestId('learn-panel-popout-btn').click();
    await until(() => host.calls.some((call) => call.command === 'open_learning_window'));
    const call = host.calls.find((entry) => entry.command === 'open_learning_window');
    const url = new URL(page.url());
    expect(call?.args).toEqual({ sidecarUrl: `${url.origin}${url.pathname}` });
  });
});

describe('the reflect dialog', () => {
  test('starts a consolidation and reads its report; Escape closes it alone', async () => {
    const { page } = await openView('dashboard');
    await page.evaluate(() => {
      const seen = { escapes: 0 };
      Object.assign(window, { seen });
      window.addEventListener('keydown', (event) => {
        if (event.key === 'Escape') seen.escapes += 1;
      });
    });
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route('**/api/reflect', async (route) => {
      await held;
      await route.continue();
    });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kestrune:reflect-open')));
    const dialog = page.getByTestId('reflect-modal');
    await dialog.getByTestId('reflect-empty').waitFor();

    const answered = page.waitForResponse((response) => new URL(response.url()).pathname === '/api/reflect');
    await dialog.getByTestId('reflect-now-btn').click();
    await dialog.getByTestId('reflect-running').waitFor();
    expect(await dialog.getByTestId('reflect-now-btn').textContent()).toBe('Consolidating...');
    expect(await dialog.getByTestId('reflect-now-btn').isDisabled()).toBe(true);
    release();
    const response = await answered;
    expect(response.status()).toBe(201);
    const made = (await response.json()) as { id: string; dreamNumber: number };
    const card = dialog.getByTestId(`reflect-report-${made.id}`);
    await card.waitFor();
    await dialog.getByTestId('reflect-running').waitFor({ state: 'detached' });
    expect(await card.textContent()).toContain(`#${made.dreamNumber}`);
    await card.getByTestId('reflect-report-header').click();
    await card.getByText('trigger: manual').waitFor();
    // The mission of the learning test said what it found; the task runs listed nothing.
    await card.getByTestId('reflect-category').filter({ hasText: 'mission' }).getByText('The request was: Tidy the build').waitFor();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'reflect-report.png') });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => (window as unknown as { seen: { escapes: number } }).seen.escapes)).toBe(0);
  });
});
