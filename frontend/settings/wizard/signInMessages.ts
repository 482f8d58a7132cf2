// What the sign-in step tells the user when the service or the sidecar refuses a sign-in.
import { type CodeSignInTexts, signInServiceUnreachableText } from '../../shell/account/signIn';
import { answerErrorText, responseErrorText } from '../../shell/errorText';
import { asRecord, text } from '../../shell/records/fields';

export const signInTexts = Object.freeze({
  sendFailed: 'Failed to send code. Please try again.',
  invalidCode: 'Invalid code. Please try again.',
  verifyFailed: 'Verification failed. Please try again.',
  openFailed: 'Failed to open sign-in page.',
  exchangeRefused: 'Invalid or expired code. Try again.',
  codeSpent: 'This code has already been used or expired. Click "Continue with GitHub" to get a new one.',
  noToken: 'Exchange succeeded but no token returned. Try again.',
  activationNetwork: 'Network error while activating code. Check your connection.',
  gitHubNetwork: 'Network error while signing in. Check your connection.',
  serviceUnreachable: signInServiceUnreachableText,
});

const handOverCodeTexts: Readonly<Record<string, string>> = {
  AUTH_SERVICE_UNREACHABLE: 'Could not reach the auth service. Check your network and try again.',
  AUTH_SERVICE_UNAVAILABLE: 'Auth service is having trouble right now. Try again in a moment.',
  AUTH_SERVICE_INVALID: 'Auth service returned an unexpected response. Try again in a moment.',
  INVALID_TOKEN: 'Token rejected. Click "Continue with GitHub" to get a new code.',
  CSRF_REJECTED: 'Sidecar rejected the request origin.',
};

const bodyExcerptLength = 160;

function parsedJson(body: string): { value: unknown } | null {
  try {
    return { value: JSON.parse(body) as unknown };
  } catch {
    return null;
  }
}

/** The message for a hand-over the sidecar answered with `status` and `body`, not ok. */
export function handOverRefusalMessage(status: number, body: string): string {
  const json = parsedJson(body);
  const fallback = `Sidecar returned ${status}.`;
  if (json) {
    const record = asRecord(json.value) ?? {};
    const code = text(record, 'code');
    if (code !== undefined && Object.hasOwn(handOverCodeTexts, code)) return handOverCodeTexts[code] ?? fallback;
    return answerErrorText(record, fallback);
  }
  return body === '' ? fallback : `${fallback} ${body.slice(0, bodyExcerptLength)}`;
}

/** The message for an exchange of an activation code that the service did not answer ok. */
export function exchangeRefusalMessage(status: number, body: string): string {
  if (status === 401) return signInTexts.codeSpent;
  const json = parsedJson(body);
  return answerErrorText(json?.value, signInTexts.exchangeRefused);
}

/** The sign-in step's texts for the e-mail code and the activation code. */
export const wizardCodeSignInTexts = Object.freeze<CodeSignInTexts>({
  sendRefused: (answer) => responseErrorText(answer, signInTexts.sendFailed),
  sendFailed: signInTexts.sendFailed,
  verifyFailed: signInTexts.verifyFailed,
  invalidCode: (serviceError) => serviceError || signInTexts.invalidCode,
  verifyHandOverUnreachable: signInTexts.verifyFailed,
  exchangeRefused: async (answer) => exchangeRefusalMessage(answer.status, await answer.text()),
  activationFailed: signInTexts.activationNetwork,
  noToken: signInTexts.noToken,
  handOverRefused: handOverRefusalMessage,
});
