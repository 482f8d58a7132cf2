/**
 * Runs requests one after another, each once the one before has settled. A field whose every
 * keystroke sends a request uses one, so the last value typed is also the last one stored.
 */
export class RequestLane {
  private last: Promise<unknown> = Promise.resolve();

  run<T>(request: () => Promise<T>): Promise<T> {
    const next = this.last.then(request);
    this.last = next.catch(() => undefined);
    return next;
  }
}
