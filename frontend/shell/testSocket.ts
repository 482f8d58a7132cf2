// A stand-in for the browser's WebSocket in unit tests: records what the page sends and lets the
// test open, feed and close each socket.
import { vi } from 'vitest';

export class FakeSocket {
  static made: FakeSocket[] = [];
  /** Set to make the next constructions throw, as a refused address does. */
  static failNext = 0;

  readyState = 0;
  sent: string[] = [];
  closed = false;
  onopen: ((event: Event) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;

  constructor(readonly url: string) {
    if (FakeSocket.failNext > 0) {
      FakeSocket.failNext--;
      throw new SyntaxError(`cannot open ${url}`);
    }
    FakeSocket.made.push(this);
  }

  send(text: string) {
    this.sent.push(text);
  }

  close() {
    this.closed = true;
    this.readyState = 3;
  }

  open() {
    this.readyState = 1;
    this.onopen?.(new Event('open'));
  }

  receive(frame: unknown) {
    const data = typeof frame === 'string' ? frame : JSON.stringify(frame);
    this.onmessage?.(new MessageEvent('message', { data }));
  }

  /** The server or the network ends the connection. */
  drop() {
    this.readyState = 3;
    this.onerror?.(new Event('error'));
    this.onclose?.(new CloseEvent('close'));
  }

  static latest(): FakeSocket {
    const socket = FakeSocket.made.at(-1);
    if (!socket) throw new Error('no socket was made');
    return socket;
  }
}

export function installFakeSocket() {
  FakeSocket.made = [];
  FakeSocket.failNext = 0;
  vi.stubGlobal('WebSocket', FakeSocket);
}
