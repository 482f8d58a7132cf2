// The wizard's pace and nonce for the shared GitHub sign-in: it polls every second, under a nonce
// that also carries the time. The poll runs under the page's own timers, so it goes on while the
// user moves between steps; the wizard stops it.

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
