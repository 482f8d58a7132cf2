import { describe, expect, it } from 'vitest';
import { exchangeRefusalMessage, handOverRefusalMessage } from './signInMessages';

describe('a hand-over the sidecar refuses', () => {
  const page = `<html><body>${'x'.repeat(300)}</body></html>`;
  it.each([
    [502, { code: 'AUTH_SERVICE_UNREACHABLE', error: 'detail' }, 'Could not reach the auth service. Check your network and try again.'],
    [503, { code: 'AUTH_SERVICE_UNAVAILABLE' }, 'Auth service is having trouble right now. Try again in a moment.'],
    [502, { code: 'AUTH_SERVICE_INVALID' }, 'Auth service returned an unexpected response. Try again in a moment.'],
    [401, { code: 'INVALID_TOKEN', error: 'The sign-in service did not accept the token.' }, 'Token rejected. Click "Continue with GitHub" to get a new code.'],
    [403, { code: 'CSRF_REJECTED' }, 'Sidecar rejected the request origin.'],
    [400, { code: 'VALIDATION', error: 'token is required.' }, 'token is required.'],
    [500, { code: 'SOMETHING_ELSE' }, 'Sidecar returned 500.'],
    [500, ['not', 'an', 'object'], 'Sidecar returned 500.'],
  ])('%d %j: %s', (status, body, message) => {
    expect(handOverRefusalMessage(status, JSON.stringify(body))).toBe(message);
  });

  it.each([
    ['an HTML page, cut at 160 characters', page, `Sidecar returned 502. ${page.slice(0, 160)}`],
    ['plain text', 'The Kestrune host bridge is not available.', 'Sidecar returned 502. The Kestrune host bridge is not available.'],
    ['an empty body', '', 'Sidecar returned 502.'],
  ])('%s', (_case, body, message) => {
    expect(handOverRefusalMessage(502, body)).toBe(message);
  });
});

describe('an exchange the service refuses', () => {
  it.each([
    [401, '{"error":"Invalid or expired code"}', 'This code has already been used or expired. Click "Continue with GitHub" to get a new one.'],
    [401, '<html>gone</html>', 'This code has already been used or expired. Click "Continue with GitHub" to get a new one.'],
    [400, '{"error":"Code is malformed."}', 'Code is malformed.'],
    [400, '{"ok":false}', 'Invalid or expired code. Try again.'],
    [500, '<html>oops</html>', 'Invalid or expired code. Try again.'],
  ])('%d %s: %s', (status, body, message) => {
    expect(exchangeRefusalMessage(status, body)).toBe(message);
  });
});
