// The application settings, the About dialog and the bug-report dialog in chromium against the
// stand-in: the reset told truthfully, "Check now" with and without the host, the browser-access
// password, About's Escape, and a bug report sent, refused nothing, and saved locally once the
// stand-in is gone. Screenshots at 1280 px.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import type { BrowserContext, Dialog, Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { fakeHost, type FakeHost, openSidecarPage, until } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();
const viewport = { width: 1280, height: 800 };

const shot = (page: Page, name: string) =>
  page.screenshot({ path: path.join(suite.screenshotDir, `application-settings-1280-${name}.png`) });

/** A browser context whose set-up counts as done only until the first reset, and whose splash has played. */
async function browserContext(): Promise<BrowserContext> {
  const context = await suite.newContext({ firstRun: true, context: { viewport } });
  await context.addInitScript(() => {
    if (sessionStorage.getItem('e2e:seeded')) return;
    sessionStorage.setItem('e2e:seeded', '1');
    sessionStorage.setItem('kestrune:splash_shown', '1');
    localStorage.setItem('kestrune:wizard_completed', 'true');
    localStorage.setItem('kestrune:locale', 'en');
    localStorage.setItem('kestrune:userName', 'Ann');
    localStorage.setItem('other:key', 'kept');
  });
  return context;
}

async function openFrame(context: BrowserContext): Promise<Page> {
  const page = await openSidecarPage(context, suite.sidecar);
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await page.waitForLoadState('networkidle');
  return page;
}

async function openSettings(page: Page, section: string): Promise<void> {
  await page.evaluate((target) => {
    Object.assign(window, { __kestrune_settings_scroll_to: target });
    window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: 'settings' }));
  }, section);
  await page.getByTestId('settings-page').waitFor();
}

/** Answers the page's confirms in turn and records every dialog's text. */
function answerDialogs(page: Page, confirms: boolean[]): string[] {
  const seen: string[] = [];
  page.on('dialog', (dialog: Dialog) => {
    seen.push(dialog.message());
    if (dialog.type() === 'confirm') void (confirms.shift() ? dialog.accept() : dialog.dismiss());
    else void dialog.accept();
  });
  return seen;
}

interface PageStorage {
  local: Record<string, string>;
  session: Record<string, string>;
}

const storage = (page: Page): Promise<PageStorage> =>
  page.evaluate(() => ({ local: { ...localStorage }, session: { ...sessionStorage } }));

describe('the Desktop reset', () => {
  test('with the second confirmation dismissed sends nothing and removes nothing', async () => {
    const context = await browserContext();
    const page = await openFrame(context);
    const resets: string[] = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/api/reset')) resets.push(request.method());
    });
    const seen = answerDialogs(page, [true, false]);
    await openSettings(page, 'desktop');
    await page.getByTestId('reset-kestrune-data').click();
    await until(() => seen.length === 2);
    expect(seen[0]).toBe(
      'Permanently delete all Kestrune data on this machine?\n\nThis removes:\n  • Settings, API keys, and linked accounts\n' +
        '  • Mission history, goals, and verifier output\n  • Saved sessions and worktrees\n\nYou cannot undo this.',
    );
    expect(seen[1]).toBe('Are you sure? Type-through of last confirmation.\n\nAll Kestrune data will be gone.');
    await page.waitForTimeout(200);
    expect(resets).toEqual([]);
    expect((await storage(page)).local['kestrune:wizard_completed']).toBe('true');
  });

  test('refused by the stand-in, says so and removes nothing', async () => {
    const context = await browserContext();
    await context.route('**/api/reset', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'disk is full' }) }),
    );
    const page = await openFrame(context);
    const seen = answerDialogs(page, [true, true]);
    await openSettings(page, 'desktop');
    await page.getByTestId('reset-kestrune-data').click();
    await until(() => seen.length === 3);
    expect(seen[2]).toBe('Kestrune data could not be reset: disk is full');
    const { local } = await storage(page);
    expect(local['kestrune:wizard_completed']).toBe('true');
    expect(local['kestrune:locale']).toBe('en');
    expect(await page.getByTestId('settings-page').count()).toBe(1);
  });

  test('accepted twice, removes the page’s own keys, keeps sessionStorage and reloads into the terms', async () => {
    const context = await browserContext();
    const page = await openFrame(context);
    const seen = answerDialogs(page, [true, true]);
    await openSettings(page, 'desktop');
    await shot(page, 'desktop');
    await page.getByTestId('reset-kestrune-data').click();
    await page.locator('[data-testid="wizard-step"][data-step="terms"]').waitFor();
    expect(seen[2]).toBe('Kestrune data reset. The app will reload.');
    const { local, session } = await storage(page);
    // The reloaded page writes keys of its own; none of those set before the reset is left.
    for (const key of ['kestrune:wizard_completed', 'kestrune:locale', 'kestrune:userName']) expect(local[key]).toBeUndefined();
    expect(local['other:key']).toBe('kept');
    expect(session['kestrune:splash_shown']).toBe('1');
  });
});

describe('Check now', () => {
  test('without a bridge says the version is the latest', async () => {
    const page = await openFrame(await browserContext());
    const seen = answerDialogs(page, []);
    await openSettings(page, 'updates');
    await page.getByRole('button', { name: 'Check now' }).click();
    await until(() => seen.length === 1);
    expect(seen).toEqual(['You are on the latest version.']);
  });

  test('in the host offers the update, installs it and asks the host to restart', async () => {
    const context = await suite.newContext({ context: { viewport } });
    await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
    const host: FakeHost = await fakeHost(context, suite.sidecar, {
      answers: { check_for_update: () => ({ version: '9.0.0', body: '' }), install_update: () => null },
    });
    const page = await host.open();
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    const seen = answerDialogs(page, [true, true]);
    await openSettings(page, 'updates');
    await page.getByRole('button', { name: 'Check now' }).click();
    await until(() => host.calls.some((call) => call.command === 'process:restart'));
    expect(seen[0]).toMatch(/^Kestrune v9\.0\.0 is available\.\n\nSee https:\/\/\S+ for details\.\n\nInstall now and restart\?$/);
    expect(seen[1]).toBe('Update downloaded. Restart Kestrune now to apply?');
    const commands = host.calls.map((call) => call.command).filter((command) => command !== 'api_fetch' && command !== 'api_fetch_batch');
    // The shell's own update check may run at any moment beside this one, so only the order around
    // the one install is checked.
    const updates = commands.filter((command) => ['check_for_update', 'install_update', 'process:restart'].includes(command));
    const install = updates.indexOf('install_update');
    expect(updates.filter((command) => command === 'install_update')).toHaveLength(1);
    expect(updates.slice(0, install)).toContain('check_for_update');
    expect(updates.slice(install + 1)).toContain('process:restart');
  });
});

test('the browser-access password: Save waits for twelve characters, reads "Saved" for 2 s, and the warning stays gone after a reload', async () => {
  const context = await browserContext();
  const page = await openFrame(context);
  await openSettings(page, 'browser-access');
  const section = page.locator('[data-section="browser-access"]');
  const toggle = page.getByTestId('toggle-browser-access');
  if ((await toggle.getAttribute('aria-checked')) !== 'true') await toggle.click();
  const field = section.getByLabel('Access password');
  await field.waitFor();
  const save = section.getByRole('button', { name: 'Save' });
  expect(await save.isDisabled()).toBe(true);
  await section.getByText('Warning: no password set.').waitFor();
  await shot(page, 'browser-access-no-password');

  await field.fill('s3cret');
  expect(await save.isDisabled()).toBe(true);
  await field.fill('s3cret passphrase');
  expect(await save.isDisabled()).toBe(false);
  await save.click();
  const saved = section.getByRole('button', { name: 'Saved' });
  await saved.waitFor();
  expect(await section.getByText('Warning: no password set.').count()).toBe(0);
  expect(await field.getAttribute('placeholder')).toBe('********');
  await shot(page, 'browser-access-saved');
  await saved.waitFor({ state: 'detached' });

  await page.reload();
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await openSettings(page, 'browser-access');
  await page.locator('[data-section="browser-access"]').getByLabel('Access password').waitFor();
  expect(await page.locator('[data-section="browser-access"]').getByText('Warning: no password set.').count()).toBe(0);
  await page.getByTestId('toggle-browser-access').click();
});

test('About opens on "kestrune:about" and its Escape reaches no other listener', async () => {
  const page = await openFrame(await browserContext());
  // Listeners as the page's own would be: on the document and on the window, after About's.
  await page.evaluate(() => {
    const heard = { escapes: 0 };
    Object.assign(window, { __heard: heard });
    const count = (event: KeyboardEvent) => {
      if (event.key === 'Escape') heard.escapes += 1;
    };
    document.addEventListener('keydown', count);
    window.addEventListener('keydown', count);
  });
  await page.evaluate(() => window.dispatchEvent(new Event('kestrune:about')));
  const about = page.getByTestId('about-modal');
  await about.getByText('Installed Adapters').waitFor();
  await about.getByText('Runtime').waitFor();
  await shot(page, 'about');
  await page.keyboard.press('Escape');
  await about.waitFor({ state: 'detached' });
  expect(await page.evaluate(() => (window as unknown as { __heard: { escapes: number } }).__heard.escapes)).toBe(0);
  // With the dialog gone, Escape reaches them again.
  await page.keyboard.press('Escape');
  expect(await page.evaluate(() => (window as unknown as { __heard: { escapes: number } }).__heard.escapes)).toBe(2);
});

describe('the bug report', () => {
  const openReport = async (page: Page) => {
    await page.evaluate(() => window.dispatchEvent(new Event('kestrune:bug-report')));
    const dialog = page.getByTestId('bug-report-modal');
    await dialog.waitFor();
    return dialog;
  };
  const paste = (page: Page, type: string, base64: string) =>
    page.evaluate(
      ({ type, base64 }) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const data = new DataTransfer();
        data.items.add(new File([bytes], 'shot', { type }));
        window.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      },
      { type, base64 },
    );
  // A 1 x 1 PNG, and the start of a BMP.
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const bmp = 'Qk06AAAAAAAAADYAAAAoAAAAAQAAAAEAAAABABgAAAAAAAQAAAAAAAAAAAAAAAAAAAAAAAAAAAD/AA==';

  test('stays unsent for blanks, takes a pasted PNG but not a BMP, and answers with its id', async () => {
    const page = await openFrame(await browserContext());
    const dialog = await openReport(page);
    const submit = dialog.getByRole('button', { name: 'Submit Report' });
    const description = dialog.getByPlaceholder('What happened? What were you doing when it occurred?');
    await description.fill('   ');
    expect(await submit.isDisabled()).toBe(true);

    await paste(page, 'image/bmp', bmp);
    await page.waitForTimeout(200);
    expect(await dialog.getByRole('img').count()).toBe(0);
    await paste(page, 'image/png', png);
    await dialog.getByRole('img', { name: 'Screenshot to attach' }).waitFor();

    await description.fill('  The floor froze at /home/someone/project  ');
    await dialog.getByRole('button', { name: 'What will be included' }).click();
    await dialog.getByTestId('bug-report-diagnostics').getByText('Memory:', { exact: false }).waitFor();
    await shot(page, 'bug-report');
    const sent = page.waitForRequest((request) => request.url().endsWith('/api/bug-report'));
    await submit.click();
    const body = (await sent).postDataJSON() as Record<string, unknown>;
    expect(body.description).toBe('The floor froze at /home/someone/project');
    expect(String(body.screenshotDataUrl)).toMatch(/^data:image\/png;base64,/);
    expect(body.email).toBeNull();
    await dialog.getByText(/^ID: report-[0-9a-f]{16}$/).waitFor();
    await shot(page, 'bug-report-sent');
  });

  // Last in the file: it stops the file's stand-in.
  test('with the stand-in stopped, is downloaded as a local file', async () => {
    const page = await openFrame(await browserContext());
    const dialog = await openReport(page);
    await dialog.getByPlaceholder('What happened? What were you doing when it occurred?').fill('It is gone');
    await suite.sidecar.stop();
    const download = page.waitForEvent('download');
    await dialog.getByRole('button', { name: 'Submit Report' }).click();
    const file = await download;
    expect(file.suggestedFilename()).toMatch(/^kestrune-report-\d+\.json$/);
    const saved = JSON.parse(await readFile((await file.path())!, 'utf8')) as Record<string, unknown>;
    expect(saved).toMatchObject({ category: 'bug', description: 'It is gone', email: null });
    expect(saved).not.toHaveProperty('screenshotDataUrl');
    await dialog.getByText('Saved as a local file').waitFor();
  });
});
