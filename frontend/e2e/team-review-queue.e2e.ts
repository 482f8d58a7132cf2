// The team review queue inside the review workspace, in chromium inside the host (fake bridge):
// signed in with the stand-in sign-in service as a member of an organisation, which the settings
// view makes current; assignments are written into the data folder's database, and the strip
// shows them, polls again (page clock), claims and opens a row's artifacts.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { fakeHost, hostOrigin, requestSidecarJson, until } from './appPages';
import { routeSignInService, type SignInService, startSignInService } from './signInService';
import { e2eSuite } from './suite';

const releaseSignInOrigin = 'https://auth.kestrune.dev';
const adaEmail = 'ada@example.com';
let service: SignInService;

beforeAll(async () => {
  service = await startSignInService({
    pageOrigin: hostOrigin,
    users: { [adaEmail]: { id: 'user-ada', name: 'Ada', orgs: [{ id: 'org-a', name: 'Team A', role: 'member' }] } },
  });
});

afterAll(async () => {
  await service?.stop();
});

const suite = e2eSuite({ sidecarEnv: () => ({ KESTRUNE_SIGN_IN_ORIGIN: service.origin }) });

const sidecarJson = (method: string, pathname: string, body?: unknown) =>
  requestSidecarJson(suite.sidecar, method, pathname, body);

/** SQL run on the sidecar's own database file. */
function sql(statement: string): void {
  execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(suite.sidecar.dataDir, 'kestrune-server.db'), statement]);
}

function assignment(id: string, orgTaskId: string, title: string, assignee: string | null, status: string, deadline: string | null) {
  const text = (value: string | null) => (value === null ? 'NULL' : `'${value}'`);
  return `(${text(id)}, 'org-a', ${text(orgTaskId)}, ${text(title)}, 'claude', ${text(assignee)}, ${text(assignee && `${assignee}@example.com`)}, ${text(status)}, 'high', ${text(deadline)}, 'ci-bot', '2026-01-01T00:00:00.000Z')`;
}

const insertAssignments = (...rows: string[]) =>
  sql(
    'INSERT INTO review_assignments (id, org_id, org_task_id, title, adapter, assignee_user_id, assignee_email, status, priority, escalation_deadline, sender_identity, created_at) VALUES ' +
      `${rows.join(', ')};`,
  );

describe('the team review queue', () => {
  test('shows the signed-in member\'s reviews, polls, claims and opens artifacts', async () => {
    // A task of this server that the demo agent worked on: the queued review and an organisation task.
    const task = await sidecarJson('POST', '/api/tasks', { title: 'Add a greeting', description: 'Greets the user by name' });
    const taskId = String(task.id);
    await sidecarJson('PATCH', `/api/tasks/${taskId}`, { status: 'failed' });
    await sidecarJson('POST', `/api/tasks/${taskId}/reassign`, { adapter: 'claude' });
    await until(async () => (await sidecarJson('GET', `/api/tasks/${taskId}`)).status === 'awaiting_review');
    const inNinetyMinutes = new Date(Date.now() + 90 * 60_000 + 30_000).toISOString();
    insertAssignments(
      assignment('as-mine', 'ot-mine', 'Review the login', 'user-ada', 'in_progress', inNinetyMinutes),
      assignment('as-bob', 'ot-bob', 'Review the cache', 'user-bob', 'pending', null),
      assignment('as-open', taskId, 'Review the greeting', null, 'pending', '2020-01-01T00:00:00.000Z'),
    );

    const context = await suite.newContext({ context: { viewport: { width: 1360, height: 860 } } });
    await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
    const host = await fakeHost(context, suite.sidecar);
    await routeSignInService(context, service, releaseSignInOrigin);
    await context.clock.install();
    const page = await host.open();
    await page.getByTestId('sign-in-label').waitFor();
    await page.getByTestId('account-row').click();
    await page.getByTestId('sidebar-email-signin').click();
    await page.getByTestId('sidebar-email-input').fill(adaEmail);
    await page.getByTestId('sidebar-send-code').click();
    await page.getByTestId('sidebar-code-input').waitFor();
    await page.getByTestId('sidebar-code-input').fill(service.mailedCode(adaEmail) ?? '');
    await page.getByTestId('sign-in-layer').waitFor({ state: 'detached' });

    // The settings view makes the account's organisation current.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: 'settings' })));
    await page.getByTestId('settings-page').waitFor();
    const polls = () => host.calls.filter((call) => call.command === 'api_fetch' && call.args.path === '/api/orgs/org-a/assignments');
    expect(polls()).toEqual([]);

    await page.getByTestId('status-rail').getByText('1 reviews').click();
    const strip = page.getByTestId('team-review-queue');
    await strip.waitFor();
    await until(() => polls().length === 1);
    const rowIds = async () => strip.getByTestId('team-review-row').evaluateAll((rows) => rows.map((row) => row.getAttribute('data-id')));
    // "My Reviews": the signed-in member's own; the badge counts every open assigned one.
    await until(async () => (await rowIds()).join() === 'as-mine');
    expect(await strip.getByTestId('team-pending').textContent()).toBe('2 pending');
    expect(await strip.getByTestId('team-hidden').textContent()).toBe('2 more not shown');
    expect(await strip.getByTestId('team-deadline').textContent()).toBe('1h 30m remaining');
    await page.screenshot({ path: path.join(suite.screenshotDir, 'team-review-queue.png') });

    // The next poll comes 15 s later and shows what the database holds then. The page's clock
    // stands from here, so that poll is the one the test's 15 s make: on a slow machine the real
    // 15 s may already have passed and made one of their own.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const pollsBefore = polls().length;
    insertAssignments(assignment('as-late', 'ot-late', 'Review the banner', null, 'pending', null));
    await page.clock.fastForward(15_000);
    await until(() => polls().length === pollsBefore + 1);
    await page.clock.resume();
    await strip.getByRole('button', { name: 'Unassigned' }).click();
    await until(async () => (await rowIds()).join() === 'as-open,as-late');
    const open = strip.locator('[data-id="as-open"]');
    expect(await open.getByTestId('team-deadline').textContent()).toBe('Overdue');

    // Claim merges the sidecar's answer into the row: it is Ada's now, so it leaves "Unassigned".
    await open.getByRole('button', { name: 'Claim' }).click();
    await until(async () => (await rowIds()).join() === 'as-late');
    await strip.getByRole('button', { name: 'All' }).click();
    const claimed = strip.locator('[data-id="as-open"]');
    await claimed.getByText('ada@example.com').waitFor();
    expect(await claimed.getByTestId('team-status').textContent()).toBe('in progress');
    expect(await claimed.getByRole('button', { name: 'Claim' }).count()).toBe(0);

    // A row opens its organisation task's artifacts: the summary, the run's diff and its files.
    await claimed.getByText('Review the greeting').click();
    const artifacts = claimed.getByTestId('review-artifacts');
    await artifacts.getByText('FILES CHANGED').waitFor();
    // The summary and the files are read apart, so either may show first.
    await expect.poll(() => artifacts.textContent()).toContain('Greets the user by name');
    expect(await artifacts.locator('pre').textContent()).toContain('+++ b/kestrune-demo-change.md');
    await page.screenshot({ path: path.join(suite.screenshotDir, 'team-review-artifacts.png') });
    // An organisation task this server does not know has none.
    await strip.locator('[data-id="as-late"]').getByText('Review the banner').click();
    await strip.locator('[data-id="as-late"]').getByText('No artifacts available.').waitFor();
  });
});
