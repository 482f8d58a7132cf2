// The wizard's GitHub sign-in: the service's page in the system browser, then a poll under the
// page's own timers, so it goes on while the user moves between steps; the wizard stops it.
import { type HandOver, handOver, pollGitHubSignIn, signInService } from '../../shell/account/signIn';
import { openExternalUrl } from '../../shell/openExternalUrl';

export const gitHubPollIntervalMs = 1000;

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
  /** The sign-in service answered no poll for a while. */
  unreachable(): void;
}

/**
 * Opens the page and polls every second for five minutes at most. Gives the function that stops
 * the polling. Throws when the page cannot be opened.
 */
export function startGitHubSignIn(watch: GitHubSignInWatch): () => void {
  const nonce = gitHubSignInNonce();
  openExternalUrl(signInService.gitHubPageUrl(nonce));
  return pollGitHubSignIn(nonce, gitHubPollIntervalMs, {
    signedIn: (grant) => void handOver(grant, true).then(watch.handedOver),
    timedOut: watch.timedOut,
    unreachable: watch.unreachable,
  });
}
