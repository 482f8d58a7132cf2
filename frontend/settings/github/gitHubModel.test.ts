import { describe, expect, it } from 'vitest';
import { pollPeriodMs, readDeviceCode } from './gitHubModel';

describe('the poll period of a device authorisation', () => {
  it.each<[number | undefined, number]>([
    [2, 5000],
    [5, 5000],
    [8, 8000],
    [undefined, 5000],
  ])('an interval of %s gives a poll every %i ms', (interval, period) => {
    expect(pollPeriodMs(interval)).toBe(period);
  });

  it('reads an interval that is not a number as none', () => {
    expect(readDeviceCode({ device_code: 'd', user_code: 'U', verification_uri: 'https://x', interval: '8' }).interval).toBeUndefined();
  });
});
