import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { countAuthComplete, fakeSignInFetch, type ScriptedAnswer, service } from '../shell/account/testSignInFetch';
import SetupWizard from './SetupWizard';

const status = 'GET /api/pro/status';
const callback = 'POST /api/pro/auth/callback';
const credentials = 'POST /api/github/credentials';
const health = 'GET /api/adapters/health';
const codeRequest = `POST ${service}/api/auth/code-request`;
const codeVerify = `POST ${service}/api/auth/code-verify`;
const poll = `GET ${service}/api/auth/poll`;
const exchange = `POST ${service}/api/auth/exchange`;

const signedOut: ScriptedAnswer = { status: 200, json: { authenticated: false, orgs: [] } };
const signedInAs = (fields: object): ScriptedAnswer => ({ status: 200, json: { authenticated: true, orgs: [], ...fields } });
const tokens: ScriptedAnswer = { status: 200, json: { ok: true, access_token: 'acc', refresh_token: 'ref', github_token: 'gh' } };
const kept: ScriptedAnswer = { status: 200, json: { ok: true } };
const noClis: ScriptedAnswer = { status: 200, json: { adapters: [{ name: 'claude', available: false, error: 'claude was not found on PATH' }] } };

// Each case clicks through several steps, which takes a while on a loaded machine.
vi.setConfig({ testTimeout: 20_000 });

let events: ReturnType<typeof countAuthComplete>;
let opened: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.useFakeTimers();
  events = countAuthComplete();
  opened = vi.fn();
  vi.stubGlobal('open', opened);
  localStorage.setItem('kestrune:eula_accepted', '2026-01-01T00:00:00.000Z');
});

afterEach(() => {
  events.stop();
  localStorage.clear();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const wait = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const byTestId = (id: string) => screen.getByTestId(id);
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const shownStep = () => byTestId('wizard-step').getAttribute('data-step');
const dots = () => byTestId('wizard-progress').children.length;
const errorLine = () => screen.queryByTestId('wizard-signin-error')?.textContent ?? null;

async function drawWizard() {
  const onComplete = vi.fn();
  render(<SetupWizard onComplete={onComplete} />);
  await wait();
  return onComplete;
}

async function reachSignIn() {
  const onComplete = await drawWizard();
  click('Continue');
  click('Get Started');
  click('Skip');
  expect(shownStep()).toBe('signin');
  return onComplete;
}

describe('the steps', () => {
  it('start at the terms for a new user and at the language once they were accepted', async () => {
    fakeSignInFetch({ [status]: signedOut });
    localStorage.clear();
    localStorage.setItem('kestrune:locale', 'xx');
    vi.setSystemTime(new Date('2026-12-16T08:30:00.123Z'));
    await drawWizard();
    expect(shownStep()).toBe('terms');
    expect(dots()).toBe(7);
    click('I Agree');
    expect(localStorage.getItem('kestrune:eula_accepted')).toBe('2026-12-16T08:30:00.123Z');
    expect(shownStep()).toBe('language');
    expect(dots()).toBe(6);
    expect(byTestId('lang-en')).toHaveAttribute('aria-pressed', 'true');
    // The terms are gone for good: back from the welcome step is the language.
    click('Continue');
    click('Back');
    expect(shownStep()).toBe('language');
  });

  it('highlight a stored language and store each one clicked', async () => {
    fakeSignInFetch({ [status]: signedOut });
    localStorage.setItem('kestrune:locale', 'de');
    await drawWizard();
    expect(byTestId('lang-de')).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(byTestId('lang-fr'));
    expect(localStorage.getItem('kestrune:locale')).toBe('fr');
    expect(byTestId('lang-fr')).toHaveAttribute('aria-pressed', 'true');
    expect(byTestId('lang-de')).toHaveAttribute('aria-pressed', 'false');
  });

  it('"Skip setup" ends the wizard at once', async () => {
    const fetch = fakeSignInFetch({ [status]: signedOut });
    const onComplete = await drawWizard();
    click('Continue');
    click('Skip setup');
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(fetch.to(health)).toEqual([]);
  });

  it('the name step stores the name title-cased; a blank one is skipped', async () => {
    fakeSignInFetch({ [status]: signedOut, [health]: noClis });
    await drawWizard();
    click('Continue');
    click('Get Started');
    expect(screen.getByRole('button', { name: 'Skip' })).toBeInTheDocument();
    fireEvent.change(byTestId('wizard-name-input'), { target: { value: '  dEV   TEAM ' } });
    fireEvent.keyDown(byTestId('wizard-name-input'), { key: 'Enter' });
    expect(localStorage.getItem('kestrune:userName')).toBe('Dev Team');
    expect(shownStep()).toBe('signin');
    click('Back');
    expect(byTestId('wizard-name-input')).toHaveValue('Dev Team');
    expect(screen.getByRole('button', { name: 'Continue' })).toBeInTheDocument();
  });

  it('the tour names the shortcut and finishes the wizard', async () => {
    fakeSignInFetch({ [status]: signedOut, [health]: noClis });
    const onComplete = await reachSignIn();
    click('Skip for now');
    await wait();
    click('Continue anyway');
    expect(screen.getAllByTestId('wizard-tour-card').map((card) => card.textContent)).toEqual([
      'MissionsFire a quick task at an agent -- no pipeline required.',
      'GoalsStructured spec → implement → review pipelines for real features.',
      'PlansStep-by-step breakdowns agents execute in sequence.',
      'HITL ReviewEvery risky change waits for your approval before it lands.',
    ]);
    expect(byTestId('wizard-tour-tip').textContent).toBe("Start with a Mission -- it's the fastest path. Press Ctrl+M at any time.");
    click('Back');
    expect(shownStep()).toBe('agents');
    click('Continue anyway');
    click('Start using Kestrune');
    expect(onComplete).toHaveBeenCalledTimes(1);
  });
});

describe('the account at start', () => {
  it('is asked up to five times, 800 ms apart; a signed-in answer fills the name as given and shows the account', async () => {
    const fetch = fakeSignInFetch({
      [status]: [{ status: 503, text: 'starting' }, signedOut, signedInAs({ name: 'ada LOVELACE', email: 'ada@example.com' })],
    });
    await drawWizard();
    await wait(1_600);
    expect(fetch.to(status)).toHaveLength(3);
    await wait(10_000);
    expect(fetch.to(status)).toHaveLength(3);
    click('Continue');
    click('Get Started');
    expect(byTestId('wizard-name-input')).toHaveValue('ada LOVELACE');
    expect(localStorage.getItem('kestrune:userName')).toBeNull();
    click('Continue');
    expect(localStorage.getItem('kestrune:userName')).toBe('Ada Lovelace');
    expect(byTestId('wizard-signed-in').textContent).toContain('Welcome back, Ada Lovelace.');
    expect(byTestId('wizard-account-pill').textContent).toBe('ada@example.com');
  });

  it('gives up after five tries and leaves the user signed out', async () => {
    const fetch = fakeSignInFetch({ [status]: signedOut });
    await drawWizard();
    await wait(10_000);
    expect(fetch.to(status)).toHaveLength(5);
  });
});

describe('signing in by e-mail', () => {
  async function reachCode() {
    await reachSignIn();
    fireEvent.change(byTestId('wizard-email-input'), { target: { value: ' ada@example.com ' } });
    fireEvent.keyDown(byTestId('wizard-email-input'), { key: 'Enter' });
    await wait();
  }

  it('a pasted code is verified 50 ms later; a kept hand-over shows the signed-in form', async () => {
    const fetch = fakeSignInFetch({
      [status]: signedOut,
      [codeRequest]: kept,
      [codeVerify]: tokens,
      [callback]: kept,
    });
    await reachCode();
    expect(fetch.to(codeRequest).map((request) => request.body)).toEqual([{ email: 'ada@example.com' }]);
    expect(byTestId('wizard-code-inputs').textContent).toBe('');
    expect(document.activeElement).toBe(byTestId('wizard-code-digit-0'));
    fetch.answer(status, signedInAs({ name: 'ada' }));
    fireEvent.paste(byTestId('wizard-code-digit-2'), { clipboardData: { getData: () => '123 456' } });
    expect(document.activeElement).toBe(byTestId('wizard-code-digit-5'));
    await wait(49);
    expect(fetch.to(codeVerify)).toEqual([]);
    await wait(1);
    expect(fetch.to(codeVerify).map((request) => request.body)).toEqual([{ email: 'ada@example.com', code: '123456' }]);
    expect(fetch.to(callback).map((request) => request.body)).toEqual([{ token: 'acc', refresh_token: 'ref' }]);
    expect(fetch.to(credentials)).toEqual([]);
    expect(events.listener).toHaveBeenCalledTimes(1);
    expect(byTestId('wizard-signed-in').textContent).toContain('Welcome back, Ada.');
    // E-mail sign-in does not move the wizard on by itself.
    expect(shownStep()).toBe('signin');
  });

  it('verifies a code once while its verification runs', async () => {
    let answer: (response: Response) => void = () => undefined;
    const pending = new Promise<Response>((resolve) => {
      answer = resolve;
    });
    const fetch = fakeSignInFetch({ [status]: signedOut, [codeRequest]: kept, [codeVerify]: pending });
    await reachCode();
    fireEvent.paste(byTestId('wizard-code-digit-0'), { clipboardData: { getData: () => '123456' } });
    await wait(50);
    expect(byTestId('wizard-verify-code-btn').textContent).toBe('Verifying...');
    fireEvent.keyDown(byTestId('wizard-code-digit-5'), { key: 'Enter' });
    await wait();
    expect(fetch.to(codeVerify)).toHaveLength(1);
    answer(new Response(JSON.stringify({ ok: false, error: 'That code is not right.' }), { status: 401 }));
    await wait();
    expect(errorLine()).toBe('That code is not right.');
  });

  it.each([
    ['a wrong code', { status: 401, json: { ok: false, error: 'That code is not right.' } }, 'That code is not right.'],
    ['a refusal without a reason', { status: 401, json: { ok: false } }, 'Invalid code. Please try again.'],
    ['an answer that is not JSON', { status: 502, text: '<html>Bad gateway</html>' }, 'Verification failed. Please try again.'],
  ] as const)('%s shows its message', async (_case, answer, message) => {
    fakeSignInFetch({ [status]: signedOut, [codeRequest]: kept, [codeVerify]: answer });
    await reachCode();
    fireEvent.paste(byTestId('wizard-code-digit-0'), { clipboardData: { getData: () => '123456' } });
    await wait(50);
    expect(errorLine()).toBe(message);
  });

  it('a hand-over the sidecar refuses shows its message and fires no event', async () => {
    const fetch = fakeSignInFetch({
      [status]: signedOut,
      [codeRequest]: kept,
      [codeVerify]: tokens,
      [callback]: { status: 401, json: { code: 'INVALID_TOKEN', error: 'The sign-in service did not accept the token.' } },
    });
    await reachCode();
    // The start-up poll is over: any later status read would come from the sign-in.
    await wait(10_000);
    expect(fetch.to(status)).toHaveLength(5);
    fireEvent.paste(byTestId('wizard-code-digit-0'), { clipboardData: { getData: () => '123456' } });
    await wait(50);
    expect(errorLine()).toBe('Token rejected. Click "Continue with GitHub" to get a new code.');
    expect(events.listener).not.toHaveBeenCalled();
    expect(screen.queryByTestId('wizard-signed-in')).not.toBeInTheDocument();
    expect(fetch.to(status)).toHaveLength(5);
  });

  it("a refused code request shows the service's reason", async () => {
    fakeSignInFetch({ [status]: signedOut, [codeRequest]: { status: 400, json: { error: 'A valid e-mail address is required.' } } });
    await reachCode();
    expect(errorLine()).toBe('A valid e-mail address is required.');
    expect(byTestId('wizard-email-input')).toHaveValue('ada@example.com');
  });

  it('"Use a different email" goes back with the address kept and the code and the error gone', async () => {
    fakeSignInFetch({ [status]: signedOut, [codeRequest]: kept, [codeVerify]: { status: 401, json: { ok: false } } });
    await reachCode();
    fireEvent.change(byTestId('wizard-code-digit-0'), { target: { value: '4' } });
    fireEvent.keyDown(byTestId('wizard-code-digit-1'), { key: 'Enter' });
    expect(byTestId('wizard-verify-code-btn')).toBeDisabled();
    fireEvent.paste(byTestId('wizard-code-digit-1'), { clipboardData: { getData: () => '111111' } });
    await wait(50);
    expect(errorLine()).toBe('Invalid code. Please try again.');
    click('Use a different email');
    expect(errorLine()).toBeNull();
    expect(byTestId('wizard-email-input')).toHaveValue('ada@example.com');
    fireEvent.click(byTestId('wizard-send-code-btn'));
    await wait();
    expect(byTestId('wizard-code-inputs').textContent).toBe('');
    expect(screen.getAllByRole('textbox', { name: /Digit/ }).map((box) => (box as HTMLInputElement).value)).toEqual(Array(6).fill(''));
  });
});

describe('signing in through GitHub', () => {
  it('polls every second under a base-36 nonce; a sign-in found on another step brings the wizard to the agents step', async () => {
    const fetch = fakeSignInFetch({ [status]: signedOut, [poll]: { status: 200, json: { ok: false } }, [callback]: kept, [credentials]: kept, [health]: noClis });
    await reachSignIn();
    fireEvent.click(byTestId('wizard-github-btn'));
    expect(byTestId('wizard-github-btn').textContent).toBe('Waiting for browser sign-in…');
    // The wait is GitHub's own: the e-mail way stays as it was, ready for a click.
    fireEvent.change(byTestId('wizard-email-input'), { target: { value: 'ada@example.com' } });
    expect(byTestId('wizard-send-code-btn').textContent).toBe('Send code');
    expect(byTestId('wizard-send-code-btn')).toBeEnabled();
    const page = new URL(String(opened.mock.calls[0]?.[0]));
    expect(page.origin + page.pathname).toBe(`${service}/api/auth/github`);
    const nonce = page.searchParams.get('nonce') ?? '';
    expect(nonce).toMatch(/^[0-9a-z]{25}[0-9a-z]{8,}$/);
    expect(nonce.slice(25)).toBe(Date.now().toString(36));

    click('Back');
    expect(shownStep()).toBe('name');
    await wait(3_000);
    expect(fetch.to(poll).map((request) => request.url)).toEqual(Array(3).fill(`${service}/api/auth/poll?nonce=${nonce}`));
    fetch.answer(poll, tokens);
    fetch.answer(status, signedInAs({ github_login: 'ghopper' }));
    await wait(1_000);
    expect(fetch.to(callback).map((request) => request.body)).toEqual([{ token: 'acc', refresh_token: 'ref' }]);
    expect(fetch.to(credentials).map((request) => request.body)).toEqual([{ token: 'gh' }]);
    expect(events.listener).toHaveBeenCalledTimes(1);
    expect(shownStep()).toBe('agents');
    await wait(5_000);
    expect(fetch.to(poll)).toHaveLength(4);
    click('Back');
    expect(byTestId('wizard-signed-in').textContent).toContain('Welcome back, Ghopper.');
    expect(localStorage.getItem('kestrune:userName')).toBe('Ghopper');
  });

  it.each([
    ['skipped', () => click('Skip for now')],
    ['closed', () => cleanup()],
  ])('nothing polls once the sign-in is %s', async (_, leave) => {
    const fetch = fakeSignInFetch({ [status]: signedOut, [poll]: { status: 200, json: { ok: false } }, [health]: noClis });
    await reachSignIn();
    fireEvent.click(byTestId('wizard-github-btn'));
    await wait(2_000);
    expect(fetch.to(poll)).toHaveLength(2);
    leave();
    await wait(300_000);
    expect(fetch.to(poll)).toHaveLength(2);
  });

  it('gives up with a message when the sign-in service cannot be reached, and the buttons work again', async () => {
    const fetch = fakeSignInFetch({ [status]: signedOut, [poll]: new TypeError('Failed to fetch') });
    await reachSignIn();
    fireEvent.click(byTestId('wizard-github-btn'));
    await wait(14_000);
    expect(byTestId('wizard-github-btn')).toBeDisabled();
    expect(errorLine()).toBeNull();
    await wait(1_000);
    expect(errorLine()).toBe('Could not reach the sign-in service. Check your connection and try again.');
    expect(byTestId('wizard-github-btn').textContent).toBe('Continue with GitHub');
    expect(byTestId('wizard-github-btn')).toBeEnabled();
    const polls = fetch.to(poll).length;
    await wait(60_000);
    expect(fetch.to(poll)).toHaveLength(polls);

    // Another try starts afresh, and clears the message.
    fireEvent.click(byTestId('wizard-github-btn'));
    expect(errorLine()).toBeNull();
    expect(opened).toHaveBeenCalledTimes(2);
  });

  it('a refused hand-over keeps the wizard on the sign-in step with the message', async () => {
    fakeSignInFetch({ [status]: signedOut, [poll]: tokens, [callback]: { status: 503, json: { code: 'AUTH_SERVICE_UNAVAILABLE' } } });
    await reachSignIn();
    fireEvent.click(byTestId('wizard-github-btn'));
    await wait(1_000);
    expect(errorLine()).toBe('Auth service is having trouble right now. Try again in a moment.');
    expect(shownStep()).toBe('signin');
    expect(byTestId('wizard-github-btn').textContent).toBe('Continue with GitHub');
    expect(events.listener).not.toHaveBeenCalled();
  });

  it('ends quietly after five minutes', async () => {
    const fetch = fakeSignInFetch({ [status]: signedOut, [poll]: { status: 200, json: { ok: false } } });
    await reachSignIn();
    fireEvent.click(byTestId('wizard-github-btn'));
    await wait(299_999);
    expect(byTestId('wizard-github-btn')).toBeDisabled();
    await wait(1);
    expect(byTestId('wizard-github-btn').textContent).toBe('Continue with GitHub');
    expect(errorLine()).toBeNull();
    const polls = fetch.to(poll).length;
    await wait(10_000);
    expect(fetch.to(poll)).toHaveLength(polls);
  });
});

describe('signing in with an activation code', () => {
  async function activate(code: string) {
    await reachSignIn();
    fireEvent.change(byTestId('wizard-activation-code'), { target: { value: `  ${code} ` } });
    fireEvent.click(byTestId('wizard-activate-btn'));
    await wait();
  }

  it('hands the tokens over and goes to the agents step', async () => {
    const fetch = fakeSignInFetch({ [status]: signedOut, [exchange]: tokens, [callback]: kept, [credentials]: kept, [health]: noClis });
    await activate('KST-1');
    expect(fetch.to(exchange).map((request) => request.body)).toEqual([{ code: 'KST-1' }]);
    expect(fetch.to(credentials).map((request) => request.body)).toEqual([{ token: 'gh' }]);
    expect(events.listener).toHaveBeenCalledTimes(1);
    expect(shownStep()).toBe('agents');
    click('Back');
    expect(byTestId('wizard-activation-code')).toHaveValue('');
  });

  it.each([
    ['a spent code', { [exchange]: { status: 401, json: { error: 'Invalid or expired code' } } }, 'This code has already been used or expired. Click "Continue with GitHub" to get a new one.'],
    ['an exchange without a token', { [exchange]: { status: 200, json: { ok: true } } }, 'Exchange succeeded but no token returned. Try again.'],
    ['an exchange that cannot be reached', { [exchange]: new TypeError('Failed to fetch') }, 'Network error while activating code. Check your connection.'],
    ['a sidecar that cannot be reached', { [exchange]: tokens, [callback]: new TypeError('Failed to fetch') }, 'Network error while activating code. Check your connection.'],
    ['a refused hand-over', { [exchange]: tokens, [callback]: { status: 502, text: '<html>proxy error</html>' } }, 'Sidecar returned 502. <html>proxy error</html>'],
  ] as const)('%s shows its message and keeps the code', async (_case, script, message) => {
    const fetch = fakeSignInFetch({ [status]: signedOut, ...script });
    await activate('KST-2');
    expect(errorLine()).toBe(message);
    expect(byTestId('wizard-activation-code')).toHaveValue('KST-2');
    expect(shownStep()).toBe('signin');
    expect(fetch.to(credentials)).toEqual([]);
    expect(events.listener).not.toHaveBeenCalled();
  });
});

describe('the agents step', () => {
  async function reachAgents(adapters: object[]) {
    const fetch = fakeSignInFetch({ [status]: signedOut, [health]: { status: 200, json: { adapters } } });
    await reachSignIn();
    click('Skip for now');
    await wait();
    return fetch;
  }

  it('with only a custom agent: singular texts, "Install" on the three rows, no path form', async () => {
    await reachAgents([{ name: 'claude', available: false }, { name: 'my-agent', available: true }]);
    expect(byTestId('wizard-agents-detected').textContent).toBe('Kestrune works with locally installed agent CLIs. 1 local CLI detected.');
    expect(screen.getAllByRole('button', { name: 'Install' })).toHaveLength(3);
    expect(byTestId('wizard-cli-claude').textContent).toContain('Claude Pro or Max subscription');
    expect(screen.queryByTestId('wizard-custom-path')).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Continue with 1 CLI' })).toBeInTheDocument();
    fireEvent.click(byTestId('wizard-install-gemini'));
    expect(opened).toHaveBeenCalledWith('https://github.com/google-gemini/gemini-cli', '_blank', 'noopener');
  });

  it('shows the WSL panel on Windows only', async () => {
    await reachAgents([{ name: 'claude', available: true }]);
    expect(screen.queryByTestId('wsl-panel')).not.toBeInTheDocument();
    cleanup();
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Win32');
    const fetch = await reachAgents([{ name: 'claude', available: true }]);
    expect(byTestId('wsl-panel')).toBeInTheDocument();
    expect(fetch.to('GET /api/wsl')).toHaveLength(1);
  });

  it('an entry with an error shows the error in place of the hint; cloud chips stay dim while signed out', async () => {
    await reachAgents([{ name: 'codex', available: false, error: 'codex was not found on PATH' }, { name: 'claude', available: true, version: '2.1.0' }]);
    expect(byTestId('wizard-cli-codex').textContent).toContain('codex was not found on PATH');
    expect(byTestId('wizard-cli-claude').textContent).toBe('claude2.1.0Connected');
    expect(screen.queryByTestId('wizard-cloud-status')).not.toBeInTheDocument();
    expect(screen.getAllByTestId('wizard-cloud-chip').map((chip) => chip.style.opacity)).toEqual(Array(9).fill('0.4'));
  });

  it('a saved path empties its box and scans again; the three errors of the form', async () => {
    const fetch = await reachAgents([{ name: 'claude', available: false }]);
    fireEvent.click(screen.getByRole('button', { name: /Specify a custom path/ }));
    expect(byTestId('wizard-custom-path-save-claude')).toBeDisabled();
    fireEvent.keyDown(byTestId('wizard-custom-path-claude'), { key: 'Enter' });
    expect(byTestId('wizard-custom-path-error').textContent).toBe('Enter the full path to the binary.');

    const box = byTestId('wizard-custom-path-gemini');
    fetch.answer('PUT /api/adapters/gemini/path', { status: 400, json: { error: 'not executable' } }, new TypeError('Failed to fetch'), kept);
    fireEvent.change(box, { target: { value: ' /opt/gemini ' } });
    fireEvent.click(byTestId('wizard-custom-path-save-gemini'));
    await wait();
    expect(byTestId('wizard-custom-path-error').textContent).toBe('Could not save that path. Double-check it points to an executable.');
    fireEvent.click(byTestId('wizard-custom-path-save-gemini'));
    await wait();
    expect(byTestId('wizard-custom-path-error').textContent).toBe('Network error. Try again.');
    expect(box).toHaveValue(' /opt/gemini ');

    const scans = fetch.to(health).length;
    fetch.answer(health, { status: 200, json: { adapters: [{ name: 'gemini', available: true }] } });
    fireEvent.click(byTestId('wizard-custom-path-save-gemini'));
    await wait();
    expect(fetch.to('PUT /api/adapters/gemini/path').map((request) => request.body)).toEqual(Array(3).fill({ path: '/opt/gemini' }));
    expect(fetch.to(health).length).toBe(scans + 1);
    expect(screen.queryByTestId('wizard-custom-path')).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Continue with 1 CLI' })).toBeInTheDocument();
  });
});
