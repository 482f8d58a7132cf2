// The ways of signing in against the sign-in service, and the hand-over of the tokens to the
// sidecar that ends each of them. The page keeps no token: it passes them on and forgets them,
// and nothing here logs or shows one.
import { useAccountStore } from '../accountStore';
import { apiFetch } from '../apiFetch';
import { openExternalUrl } from '../openExternalUrl';
import { authCompleteEvent } from '../pageEvents';
import { asRecord, text } from '../records/fields';
import type { SignInTokens } from '../records/serverRecords';
import { signInServiceOrigin } from '../serviceOrigins';
import { showToast } from '../toasts';

export type SignInOutcome = { ok: true } | { ok: false; error: string };

export const handOverRefusedText = 'Sidecar could not verify the token.';
export const gitHubTimedOutText = 'GitHub sign-in timed out. Try again.';

export const gitHubPollIntervalMs = 2500;
export const gitHubSignInTimeoutMs = 300_000;

const jsonHeaders = { 'Content-Type': 'application/json' };
const succeeded: SignInOutcome = { ok: true };
const failed = (error: string): SignInOutcome => ({ ok: false, error });

/**
 * A request to the sign-in service: the page's own fetch, cross-origin and without cookies; a POST
 * carries its JSON body and the Content-Type header, and nothing else.
 */
function callSignInService(path: string, body?: Record<string, string>): Promise<Response> {
  const url = signInServiceOrigin + path;
  if (body === undefined) return fetch(url, { credentials: 'omit' });
  return fetch(url, { method: 'POST', credentials: 'omit', headers: jsonHeaders, body: JSON.stringify(body) });
}

/** The sign-in service's requests, answered as they came; each way of signing in reads them its own way. */
export const signInService = {
  /** Mails a six-digit code to `email` (already trimmed). */
  requestCode: (email: string) => callSignInService('/api/auth/code-request', { email }),
  verifyCode: (email: string, code: string) => callSignInService('/api/auth/code-verify', { email, code }),
  /** The page the system browser opens for a GitHub sign-in under `nonce`. */
  gitHubPageUrl: (nonce: string) => `${signInServiceOrigin}/api/auth/github?${new URLSearchParams({ nonce })}`,
  pollGitHub: (nonce: string) => callSignInService(`/api/auth/poll?${new URLSearchParams({ nonce })}`),
  /** Trades a one-time code of the web sign-in for tokens; the service spends it either way. */
  exchangeCode: (code: string) => callSignInService('/api/auth/exchange', { code }),
};

export function readSignInTokens(value: unknown): SignInTokens {
  const record = asRecord(value) ?? {};
  return {
    ok: record.ok === true,
    access_token: text(record, 'access_token'),
    refresh_token: text(record, 'refresh_token'),
    github_token: text(record, 'github_token'),
    error: text(record, 'error'),
  };
}

export interface Grant {
  accessToken: string;
  refreshToken?: string;
  githubToken?: string;
}

/** The tokens of an answer that signs the user in: none without an access token. */
export function grantOf(tokens: SignInTokens): Grant | null {
  if (!tokens.access_token) return null;
  return { accessToken: tokens.access_token, refreshToken: tokens.refresh_token, githubToken: tokens.github_token };
}

/**
 * How a hand-over ended: the sidecar kept the sign-in, refused it (with the status and the body of
 * its answer, which never holds a token), or could not be reached.
 */
export type HandOver = { kind: 'kept' } | { kind: 'refused'; status: number; body: string } | { kind: 'unreachable' };

/**
 * Gives the sign-in to the sidecar, then the GitHub token when the way sends one, then tells the
 * page. Unless the sidecar kept the tokens the user is not signed in, and no event says otherwise.
 */
export async function handOver(grant: Grant, sendGitHubToken: boolean): Promise<HandOver> {
  const body: Record<string, string> = { token: grant.accessToken };
  if (grant.refreshToken !== undefined) body.refresh_token = grant.refreshToken;
  try {
    const answer = await apiFetch('/api/pro/auth/callback', { method: 'POST', headers: jsonHeaders, body: JSON.stringify(body) });
    if (!answer.ok) return { kind: 'refused', status: answer.status, body: await answer.text().catch(() => '') };
  } catch {
    return { kind: 'unreachable' };
  }
  if (sendGitHubToken && grant.githubToken) {
    await apiFetch('/api/github/credentials', {
      method: 'POST',
      headers: jsonHeaders,
      body: JSON.stringify({ token: grant.githubToken }),
    }).catch(() => undefined);
  }
  window.dispatchEvent(new CustomEvent(authCompleteEvent));
  return { kind: 'kept' };
}

/**
 * What the e-mail code and the activation code tell the user when they fail. The sign-in card and
 * the setup wizard word their failures differently; a refusal reader may read the refused answer.
 */
export interface CodeSignInTexts {
  /** The service did not send the code. */
  sendRefused: (answer: Response) => Promise<string>;
  /** The code request got no answer. */
  sendFailed: string;
  /** The verification got no answer, or one that is not JSON. */
  verifyFailed: string;
  /** The verification signed nobody in; `serviceError` is the `error` its answer named. */
  invalidCode: (serviceError: string | undefined) => string;
  /** The sidecar could not be reached with a verified code's sign-in. */
  verifyHandOverUnreachable: string;
  /** The service did not exchange the activation code. */
  exchangeRefused: (answer: Response) => Promise<string>;
  /** The exchange got no answer, or the sidecar could not be reached with its sign-in. */
  activationFailed: string;
  /** The exchange answered without an access token. */
  noToken: string;
  /** The sidecar refused a sign-in, answering `status` and `body`. */
  handOverRefused: (status: number, body: string) => string;
}

/** The sign-in card's texts, which the account settings share. */
export const signInCardTexts = Object.freeze<CodeSignInTexts>({
  sendRefused: () => Promise.resolve('Failed to send code.'),
  sendFailed: 'Failed to send code.',
  verifyFailed: 'Verification failed.',
  invalidCode: (serviceError) => serviceError ?? 'Invalid code.',
  verifyHandOverUnreachable: handOverRefusedText,
  exchangeRefused: () => Promise.resolve('Invalid or expired code. Try signing in again.'),
  activationFailed: 'Network error while activating code.',
  noToken: 'Exchange returned no token.',
  handOverRefused: () => handOverRefusedText,
});

/** Asks the service to mail a six-digit code to `email` (already trimmed). */
export async function requestEmailCode(email: string, texts: CodeSignInTexts = signInCardTexts): Promise<SignInOutcome> {
  try {
    const answer = await signInService.requestCode(email);
    return answer.ok ? succeeded : failed(await texts.sendRefused(answer));
  } catch {
    return failed(texts.sendFailed);
  }
}

/** Checks the mailed code; a good one signs the user in. The answer's GitHub token is not read. */
export async function verifyEmailCode(
  email: string,
  code: string,
  texts: CodeSignInTexts = signInCardTexts,
): Promise<SignInOutcome> {
  let status: boolean;
  let body: unknown;
  try {
    const answer = await signInService.verifyCode(email, code);
    status = answer.ok;
    body = await answer.json();
  } catch {
    return failed(texts.verifyFailed);
  }
  const tokens = readSignInTokens(body);
  const grant = status && tokens.ok ? grantOf(tokens) : null;
  if (!grant) return failed(texts.invalidCode(tokens.error));
  const handedOver = await handOver(grant, false);
  if (handedOver.kind === 'kept') return succeeded;
  return failed(
    handedOver.kind === 'refused'
      ? texts.handOverRefused(handedOver.status, handedOver.body)
      : texts.verifyHandOverUnreachable,
  );
}

/** Exchanges a one-time code from the web sign-in for tokens; the service spends it either way. */
export async function activateCode(code: string, texts: CodeSignInTexts = signInCardTexts): Promise<SignInOutcome> {
  let body: unknown;
  try {
    const answer = await signInService.exchangeCode(code);
    if (!answer.ok) return failed(await texts.exchangeRefused(answer));
    body = await answer.json();
  } catch {
    return failed(texts.activationFailed);
  }
  const grant = grantOf(readSignInTokens(body));
  if (!grant) return failed(texts.noToken);
  const handedOver = await handOver(grant, true);
  if (handedOver.kind === 'kept') return succeeded;
  return failed(
    handedOver.kind === 'refused' ? texts.handOverRefused(handedOver.status, handedOver.body) : texts.activationFailed,
  );
}

/** 128 random bits as 32 lower-case hex digits: the service finishes a sign-in for whoever knows it. */
export function newSignInNonce(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** How long the sign-in service may leave polls unanswered before a GitHub sign-in gives up. */
export const signInServiceSilenceMs = 15_000;
export const signInServiceUnreachableText = 'Could not reach the sign-in service. Check your connection and try again.';

/** Where a GitHub sign-in went; the sign-in panel and the setup wizard each tell the user their own way. */
export interface GitHubSignInWatch {
  /** A poll found the sign-in and handed it to the sidecar, which kept it or not; polling has stopped. */
  handedOver(result: HandOver): void;
  /** No sign-in within the time allowed. */
  timedOut(): void;
  /** The service answered no poll for a while (offline, or the service is down). */
  unreachable(): void;
}

/**
 * Asks the service every `intervalMs` whether the sign-in under `nonce` has finished, until it
 * has, the time allowed is up, or the service has not answered for a while. Any HTTP answer
 * counts as the service being there. Gives the function that stops the polling; an answer that
 * lands after a stop is dropped, so a sign-in is handed over once at most.
 */
function pollGitHubSignIn(nonce: string, intervalMs: number, watch: GitHubSignInWatch): () => void {
  let stopped = false;
  let lastAnswerAt = Date.now();
  const stop = () => {
    stopped = true;
    clearInterval(polling);
    clearTimeout(deadline);
  };
  const pollOnce = async () => {
    if (Date.now() - lastAnswerAt >= signInServiceSilenceMs) {
      stop();
      watch.unreachable();
      return;
    }
    let tokens: SignInTokens;
    try {
      const answer = await signInService.pollGitHub(nonce);
      lastAnswerAt = Date.now();
      tokens = readSignInTokens(await answer.json());
    } catch {
      return;
    }
    const grant = tokens.ok ? grantOf(tokens) : null;
    if (!grant || stopped) return;
    stop();
    void handOver(grant, true).then(watch.handedOver);
  };

  // A tick does not wait for the previous poll's answer.
  const polling = setInterval(() => void pollOnce(), intervalMs);
  const deadline = setTimeout(() => {
    stop();
    watch.timedOut();
  }, gitHubSignInTimeoutMs);
  return stop;
}

// Signed in another way meanwhile, the user has nothing left to try again.
function tellUnlessSignedIn(title: string): void {
  if (!useAccountStore.getState().account.authenticated) showToast({ level: 'error', title });
}

/** The sign-in card's watch: the card is closed by the time a sign-in ends, so failures are told as toasts. */
const toastingWatch: GitHubSignInWatch = {
  handedOver: (result) => {
    if (result.kind !== 'kept') showToast({ level: 'error', title: handOverRefusedText });
  },
  timedOut: () => tellUnlessSignedIn(gitHubTimedOutText),
  unreachable: () => tellUnlessSignedIn(signInServiceUnreachableText),
};

/**
 * Opens the service's GitHub page in the system browser and polls for the sign-in under `nonce`.
 * The timers belong to the page: closing the card or the menu leaves them running. Gives the
 * function that stops the polling; throws when the page cannot be opened.
 */
export function startGitHubSignIn(
  watch: GitHubSignInWatch = toastingWatch,
  nonce: string = newSignInNonce(),
  intervalMs: number = gitHubPollIntervalMs,
): () => void {
  openExternalUrl(signInService.gitHubPageUrl(nonce));
  return pollGitHubSignIn(nonce, intervalMs, watch);
}
