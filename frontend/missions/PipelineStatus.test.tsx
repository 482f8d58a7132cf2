import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { deriveGates, gateStateLine, type PipelineGate, PipelineStatus, parseVerifyReport, type VerifyReport } from './PipelineStatus';

function report(overrides: Partial<VerifyReport> = {}): VerifyReport {
  return {
    overall: 'pass',
    autoBlock: false,
    bugCheck: { status: 'pass', testsRun: 12, testsPassed: 12, testsFailed: 0, failedTestNames: [] },
    securityCheck: { status: 'pass', additionalFindings: [] },
    perfCheck: { status: 'pass', complexityIssues: [], newDbQueries: 0 },
    ...overrides,
  };
}

const states = (gates: PipelineGate[]) => gates.map((gate) => gate.status);
const byId = (gates: PipelineGate[], id: PipelineGate['id']) => gates.find((gate) => gate.id === id);

describe('deriveGates', () => {
  it.each([
    ['running', ['pass', 'running', 'pending', 'pending', 'pending', 'pending']],
    ['done', ['pass', 'pending', 'pending', 'pending', 'pending', 'pending']],
    ['awaiting_review', ['pass', 'pending', 'pending', 'pending', 'pending', 'pending']],
    ['pending', ['pending', 'pending', 'pending', 'pending', 'pending', 'pending']],
    [undefined, ['pending', 'pending', 'pending', 'pending', 'pending', 'pending']],
  ])('without a report, status %s gives %j with no counts or details', (status, expected) => {
    const gates = deriveGates(null, status);
    expect(gates.map((gate) => gate.id)).toEqual(['spec', 'tests', 'security', 'cleancode', 'perf', 'review']);
    expect(states(gates)).toEqual(expected);
    expect(gates.every((gate) => gate.findingCount === undefined && gate.detail === undefined)).toBe(true);
  });

  it.each<[string, VerifyReport, string | undefined, Partial<Record<PipelineGate['id'], Partial<PipelineGate>>>]>([
    [
      'an automatic block with a passing verdict fails Clean Code with its reason',
      report({ autoBlock: true, autoBlockReason: 'Secret in diff' }),
      'awaiting_review',
      { cleancode: { status: 'fail', detail: 'Secret in diff' }, review: { status: 'running' }, spec: { status: 'pass' } },
    ],
    ['a failing verdict without a block passes Clean Code', report({ overall: 'fail' }), 'done', { cleancode: { status: 'pass' }, review: { status: 'pass' } }],
    ['a warning verdict warns', report({ overall: 'warn' }), 'approved', { cleancode: { status: 'warn' }, review: { status: 'pass' } }],
    ['all tests passing: no count, the pass detail', report(), 'pending', { tests: { status: 'pass', detail: '12/12 passed' }, review: { status: 'pending' } }],
    [
      'a skipped run with zero counts',
      report({ bugCheck: { status: 'skipped', testsRun: 0, testsPassed: 0, testsFailed: 0, failedTestNames: [] } }),
      undefined,
      { tests: { status: 'skipped', detail: '0/0 passed' } },
    ],
    [
      'failed tests are counted',
      report({ bugCheck: { status: 'fail', testsRun: 5, testsPassed: 2, testsFailed: 3, failedTestNames: ['a', 'b', 'c'] } }),
      undefined,
      { tests: { status: 'fail', findingCount: 3, detail: '3 failed' } },
    ],
    [
      'two additional findings and one secret',
      report({
        securityCheck: {
          status: 'warn',
          additionalFindings: ['x', 'y'],
          secretFindings: [{ severity: 'high', patternName: 'key', matchedTextRedacted: 'k***' }],
        },
      }),
      undefined,
      { security: { status: 'warn', findingCount: 3, detail: '3 findings' } },
    ],
    ['one finding, no secrets key', report({ securityCheck: { status: 'warn', additionalFindings: ['x'] } }), undefined, { security: { findingCount: 1, detail: '1 finding' } }],
    [
      'complexity issues and notes',
      report({ perfCheck: { status: 'warn', complexityIssues: ['deep nesting'], notes: 'Slow loop', newDbQueries: 0 } }),
      undefined,
      { perf: { status: 'warn', findingCount: 1, detail: 'Slow loop' } },
    ],
  ])('with a report: %s', (_name, given, status, expected) => {
    const gates = deriveGates(given, status);
    for (const [id, fields] of Object.entries(expected)) {
      const gate = byId(gates, id as PipelineGate['id']);
      expect(gate).toMatchObject(fields);
      if (!('findingCount' in fields)) expect(gate?.findingCount).toBeUndefined();
    }
  });

  it('reads a report without one of its checks as pending, and text that is no object as no report', () => {
    const partial = parseVerifyReport(JSON.stringify({ overall: 'pass', autoBlock: false }));
    expect(states(deriveGates(partial, 'done'))).toEqual(['pass', 'pending', 'pending', 'pass', 'pending', 'pass']);
    for (const text of ['', 'not json', '[1]', 'null', undefined]) expect(parseVerifyReport(text)).toBeNull();
  });
});

describe('the expanded form', () => {
  it.each<[Partial<PipelineGate>, string]>([
    [{ status: 'warn', findingCount: 1 }, '1 warning'],
    [{ status: 'warn', findingCount: 4 }, '4 warnings'],
    [{ status: 'fail', findingCount: 2 }, '2 issues'],
    [{ status: 'fail', findingCount: 1 }, '1 issue'],
    [{ status: 'pass', findingCount: 3 }, 'pass'],
    [{ status: 'running' }, 'running'],
  ])('a gate %j reads %s', (fields, line) => {
    expect(gateStateLine({ id: 'tests', label: 'Tests', status: 'pending', ...fields })).toBe(line);
  });

  it('shows a detail on hover only for a gate that has one', () => {
    render(<PipelineStatus verifyData={report({ autoBlock: true, autoBlockReason: 'Blocked by scan' })} taskStatus="awaiting_review" />);
    fireEvent.mouseEnter(screen.getByTestId('pipeline-gate-cleancode'));
    expect(screen.getByRole('tooltip')).toHaveTextContent('Blocked by scan');
    fireEvent.mouseLeave(screen.getByTestId('pipeline-gate-cleancode'));
    fireEvent.mouseEnter(screen.getByTestId('pipeline-gate-spec'));
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  it('the compact form titles each dot with its label, state and count', () => {
    const gates = deriveGates(report({ bugCheck: { status: 'fail', testsRun: 3, testsPassed: 0, testsFailed: 3, failedTestNames: [] } }), 'done');
    render(<PipelineStatus gates={gates} compact />);
    expect(screen.getByTestId('pipeline-status-compact').querySelector('[data-gate="tests"]')).toHaveAttribute('title', 'Tests: fail (3)');
  });
});
