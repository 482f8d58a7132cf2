import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { theme } from '../../shell/theme';
import type { VerifyReport } from '../PipelineStatus';
import { QualityGateSummary } from './QualityGateSummary';

function report(overrides: Partial<VerifyReport> = {}): VerifyReport {
  return {
    overall: 'pass',
    autoBlock: false,
    bugCheck: { status: 'pass', testsRun: 4, testsPassed: 4, testsFailed: 0, failedTestNames: [] },
    securityCheck: { status: 'pass', additionalFindings: [] },
    perfCheck: { status: 'pass', complexityIssues: [], newDbQueries: 0 },
    ...overrides,
  };
}

const card = () => screen.getByTestId('quality-gate-summary');
const open = (name: string) => fireEvent.click(screen.getByTestId(`gate-section-${name}`));
const colorOf = (element: HTMLElement) => element.style.color;
const rgb = (hex: string) => {
  const value = Number.parseInt(hex.slice(1, 7), 16);
  return `rgb(${value >> 16}, ${(value >> 8) & 255}, ${value & 255})`;
};

describe('QualityGateSummary', () => {
  it.each([
    ['awaiting_review', 'No verification data available.'],
    [undefined, 'Quality gates will run after the agent completes.'],
    ['running', 'Quality gates will run after the agent completes.'],
  ])('without a report and status %s says %s', (status, text) => {
    render(<QualityGateSummary verifyData={null} taskStatus={status} />);
    expect(card()).toHaveTextContent(text);
  });

  it('a block with an empty reason shows BLOCKED without a reason box; a warning verdict reads WARN', () => {
    const { unmount } = render(<QualityGateSummary verifyData={report({ autoBlock: true, autoBlockReason: '' })} taskStatus="done" />);
    expect(card()).toHaveTextContent('BLOCKED');
    expect(screen.queryByTestId('quality-block-reason')).toBeNull();
    unmount();
    render(<QualityGateSummary verifyData={report({ overall: 'warn' })} taskStatus="done" />);
    expect(screen.getByTestId('quality-verdict')).toHaveTextContent('WARN');
    expect(card()).not.toHaveTextContent('BLOCKED');
  });

  it('an unknown verdict shows its own word, muted, not a green PASS', () => {
    render(<QualityGateSummary verifyData={report({ overall: 'inconclusive' })} taskStatus="done" />);
    const verdict = screen.getByTestId('quality-verdict');
    expect(verdict).toHaveTextContent('INCONCLUSIVE');
    expect(verdict).toHaveAttribute('data-color', theme.textMuted);
  });

  it('a failing test run starts open with its failed tests; a passing one starts closed', () => {
    const failing = report({ bugCheck: { status: 'fail', testsRun: 3, testsPassed: 1, testsFailed: 2, failedTestNames: ['adds', 'greets'] } });
    const { unmount } = render(<QualityGateSummary verifyData={failing} taskStatus="done" />);
    expect(screen.getByTestId('gate-section-tests')).toHaveAttribute('aria-expanded', 'true');
    expect(card()).toHaveTextContent('Failed tests');
    expect(card()).toHaveTextContent('greets');
    unmount();
    render(<QualityGateSummary verifyData={report()} taskStatus="done" />);
    expect(screen.getByTestId('gate-section-tests')).toHaveAttribute('aria-expanded', 'false');
  });

  it('a skipped section fades its dot and reads SKIPPED in the pass colour', () => {
    render(<QualityGateSummary verifyData={report({ bugCheck: { status: 'skipped', testsRun: 0, testsPassed: 0, testsFailed: 0, failedTestNames: [] } })} />);
    const header = screen.getByTestId('gate-section-tests');
    const chip = within(header).getByTestId('gate-section-chip');
    expect(chip).toHaveTextContent('SKIPPED');
    expect(colorOf(chip)).toBe(rgb(theme.success));
    expect((header.firstElementChild as HTMLElement).style.opacity).toBe('0.4');
  });

  it.each<[number | undefined, string | null, string]>([
    [51, '+51kb', theme.warn],
    [50, '+50kb', theme.textMuted],
    [-12, '-12kb', theme.textMuted],
    [0, '0kb', theme.textMuted],
    [undefined, null, ''],
  ])('a bundle delta of %s shows %s', (delta, text, color) => {
    const perf = { status: 'pass', complexityIssues: [], newDbQueries: 0, ...(delta === undefined ? {} : { bundleDeltaKb: delta }) };
    render(<QualityGateSummary verifyData={report({ perfCheck: perf })} />);
    open('performance');
    const tile = screen.queryByText('Bundle delta');
    if (text === null) {
      expect(tile).toBeNull();
      return;
    }
    const value = tile?.nextElementSibling as HTMLElement;
    expect(value).toHaveTextContent(text);
    expect(colorOf(value)).toBe(rgb(color));
  });

  it('lists secret findings with their severity; a "low" severity is not emphasised; one finding hides the all-clear', () => {
    render(
      <QualityGateSummary
        verifyData={report({
          securityCheck: {
            status: 'pass',
            additionalFindings: ['eval() on input'],
            secretFindings: [
              { severity: 'critical', patternName: 'AWS key', matchedTextRedacted: 'AKIA****' },
              { severity: 'low', patternName: 'Test token', matchedTextRedacted: 'tok_****' },
            ],
          },
        })}
      />,
    );
    open('security');
    expect(card()).toHaveTextContent('Secret findings (2)');
    expect(card()).toHaveTextContent('Additional findings (1)');
    expect(card()).not.toHaveTextContent('No security issues found.');
    expect(screen.getAllByTestId('severity-badge').map((badge) => badge.getAttribute('data-color'))).toEqual([theme.error, theme.textMuted]);
  });
});
