// A stand-in for the host bridge in unit tests: each call answers what the test scripted.
import { vi } from 'vitest';
import { bridgeGlobal } from './hostContract';

export type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export function installBridge(invoke: Invoke) {
  const mock = vi.fn<Invoke>(invoke);
  Object.assign(window, { [bridgeGlobal]: { invoke: mock } });
  return mock;
}

export function removeBridge() {
  Reflect.deleteProperty(window, bridgeGlobal);
}

/** A bridge that answers with each of `answers` in turn: an Error rejects, anything else resolves. */
export function scriptedBridge(answers: unknown[]) {
  let call = 0;
  return installBridge(async () => {
    const answer = answers[Math.min(call++, answers.length - 1)];
    if (answer instanceof Error) throw answer.message; // the host rejects with plain text
    return answer;
  });
}
