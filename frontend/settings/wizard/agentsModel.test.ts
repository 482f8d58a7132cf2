import { describe, expect, it } from 'vitest';
import { continueLabel, detectionText, localCliCount } from './agentsModel';

describe('the agents step counts every usable local entry', () => {
  const adapters = [
    { name: 'claude', available: false, error: 'not found' },
    { name: 'my-agent', available: true },
    { name: 'cloud:qwen3-30b', available: true },
  ];

  it.each([
    [adapters, 1, ' 1 local CLI detected.', 'Continue with 1 CLI'],
    [[...adapters, { name: 'codex', available: true }], 2, ' 2 local CLIs detected.', 'Continue with 2 CLIs'],
    [adapters.slice(0, 1), 0, ' None detected yet -- install any below.', 'Continue anyway'],
  ])('%j: %d', (list, count, text, label) => {
    expect(localCliCount(list)).toBe(count);
    expect(detectionText(false, true, count)).toBe(text);
    expect(continueLabel(count)).toBe(label);
  });

  it('says only that it scans while it scans, and nothing before the first scan ended', () => {
    expect(detectionText(true, true, 2)).toBe(' Scanning...');
    expect(detectionText(false, false, 0)).toBe('');
  });
});
