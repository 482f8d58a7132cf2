import { describe, expect, it } from 'vitest';
import { readSecuritySummary } from '../../../shell/records/pipelineRecords';
import { theme } from '../../../shell/theme';
import {
  bannerLabel,
  bannerText,
  isSecretFinding,
  shortenedMatch,
  type SummaryState,
  trustBarTestId,
  trustColor,
} from './securityRecords';

describe('the secrets filter', () => {
  it.each([
    ['a critical path traversal (it holds "pat")', { severity: 'critical', description: 'Path traversal in upload' }, true],
    ['a critical finding whose description names a token', { severity: 'critical', description: 'A GitHub TOKEN was added' }, true],
    ['a high finding with a credential prefix', { severity: 'high', description: 'Found', match: 'ghp_****WXYZ' }, false],
    ['a critical finding without a word or a match', { severity: 'critical', description: 'Unsafe eval' }, false],
    ['a critical finding without a description or match', { severity: 'critical' }, false],
    ['a prefix only at the first character', { severity: 'critical', description: 'x', match: ' ghp_1234' }, false],
    ['a prefix in the wrong case', { severity: 'critical', description: 'x', match: 'AKIA'.toLowerCase() + '1234' }, false],
  ])('%s: %j', (_what, finding, listed) => expect(isSecretFinding(finding)).toBe(listed));

  it.each(['sk-', 'ghp_', 'gho_', 'github_pat_', 'xoxb-', 'xoxp-', 'xoxa-', 'xapp-', 'xoxs-', 'AKIA'])(
    'a critical match beginning with %s is a secret',
    (prefix) => expect(isSecretFinding({ severity: 'critical', description: 'x', match: `${prefix}****abcd` })).toBe(true),
  );
});

describe('what the view draws', () => {
  it('shows a match of 60 characters whole and shortens one of 61', () => {
    const sixty = 'a'.repeat(50) + '0123456789';
    expect(shortenedMatch(sixty)).toBe(sixty);
    const sixtyOne = `${'b'.repeat(30)}${'c'.repeat(21)}0123456789`;
    expect(shortenedMatch(sixtyOne)).toBe(`${'b'.repeat(30)}...0123456789`);
  });

  const held = (gate: string, counts: Partial<Record<'critical' | 'high' | 'medium' | 'low', number>>): SummaryState => ({
    kind: 'held',
    summary: { gate, critical: 0, high: 0, medium: 0, low: 0, tasks: [], ...counts },
  });
  it.each([
    ['loading', { kind: 'none' } as SummaryState, true, 'Loading', 'Checking security status...'],
    ['a clean pass', held('pass', {}), false, 'Pass', 'No security findings detected.'],
    ['one critical finding', held('fail', { critical: 1 }), false, 'Fail', '1 total findings, 1 require attention'],
    ['one medium finding', held('warn', { medium: 1 }), false, 'Warning', '1 total findings, 0 require attention'],
    ['a gate outside the table', held('maybe', { low: 2, high: 1 }), false, 'Unknown', '3 total findings, 1 require attention'],
    ['a summary that failed or timed out', { kind: 'failed' } as SummaryState, false, 'Unknown', 'Could not load security status.'],
  ])('%s', (_what, state, loading, label, text) => {
    expect(bannerLabel(state, loading)).toBe(label);
    expect(bannerText(state, loading)).toBe(text);
  });

  it('takes an answer without a gate for no summary at all', () => {
    expect(readSecuritySummary({ critical: 0 })).toBeNull();
    expect(readSecuritySummary(null)).toBeNull();
    expect(readSecuritySummary({ gate: 'pass', tasks: [{ taskId: 't', securityStatus: 'odd' }] })?.tasks[0]?.securityStatus).toBe('odd');
  });

  it.each([
    [0, theme.error],
    [0.3, theme.error],
    [0.31, theme.warn],
    [0.7, theme.warn],
    [0.71, theme.success],
  ])('a trust of %d is drawn in %s', (score, color) => expect(trustColor(score)).toBe(color));

  it('names a trust bar by its label in lower case with hyphens for white space', () => {
    expect(trustBarTestId('Cloud Model X')).toBe('trust-bar-cloud-model-x');
    expect(trustBarTestId('cloud:  big\tmodel')).toBe('trust-bar-cloud:-big-model');
  });
});
