// The wizard's GitHub sign-in: the service's page in the system browser, then a poll under the
// page's own timers, so it goes on when the user moves to another step or leaves the wizard.
import { type HandOver, grantOf, handOver, readSignInTokens, signInService } from '../../shell/account/signIn';
import { openExternalUrl } from '../../shell/openExternalUrl';

export const gitHubPollIntervalMs = 1000;
export const gitHubSignInTimeoutMs = 300_000;

const nonceBytes = 16;
// 36^25 > 2^128, so every 128-bit value fits in 25 base-36 digits.
const randomDigits = 25;

/** 128 random bits in base 36, then the time in milliseconds in base 36. */
export function gitHubSignInNonce(now: number = Date.now()): string {
  const bytes = crypto.getRandomValues(new Uint8Array(nonceBytes));
  const value = bytes.reduce((sum, byte) => (sum << 8n) | BigInt(byte), 0n);
  return value.toString(36).padStart(randomDigits, '0') + now.toString(36);
}

export interface GitHubSignInWatch {
  /** The poll found the sign-in and handed it to the sidecar, which kept it or not. */
  handedOver(result: HandOver): void;
  /** Five minutes passed without a sign-in. */
  timedOut(): void;
}

/** Opens the page and polls every second for five minutes. Throws when the page cannot be opened. */
export function startGitHubSignIn(watch: GitHubSignInWatch): void {
  const nonce = gitHubSignInNonce();
  openExternalUrl(signInService.gitHubPageUrl(nonce));

  let found = false;
  const pollOnce = async () => {
    let body: unknown;
    try {
      body = await (await signInService.pollGitHub(nonce)).json();
    } catch {
      return;
    }
    const tokens = readSignInTokens(body);
    const grant = tokens.ok ? grantOf(tokens) : null;
    // Ticks do not wait for each other; only the first sign-in found is handed over.
    if (!grant || found) return;
    found = true;
    clearInterval(polling);
    clearTimeout(deadline);
    watch.handedOver(await handOver(grant, true));
  };

  const polling = setInterval(() => void pollOnce(), gitHubPollIntervalMs);
  const deadline = setTimeout(() => {
    clearInterval(polling);
    watch.timedOut();
  }, gitHubSignInTimeoutMs);
}
