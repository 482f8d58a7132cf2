import { create } from 'zustand';
import { hostScheme } from './hostContract';

/** One message of the sidecar's live event stream. */
export interface LiveEvent {
  type: string;
  /** The sidecar's time stamp; anything but "", 0, false and null becomes the resume point. */
  ts?: string | number | boolean | null;
  [field: string]: unknown;
}

export type LiveEventListener = (event: LiveEvent) => void;

export interface EventStreamState {
  /** True once a socket opened or the sidecar answered a health request; only `disconnect` clears it. */
  connected: boolean;
  /** The current socket from its creation on; null after a close or `disconnect`. */
  ws: WebSocket | null;
  lastEventTs: LiveEvent['ts'] | null;
  connect: (url: string) => void;
  disconnect: () => void;
  /** Whether the text went out: false without an open socket, so callers can fall back to HTTP. */
  send: (text: string) => boolean;
  onEvent: (listener: LiveEventListener) => () => void;
  setConnected: (connected: boolean) => void;
}

export const lastEventTsKey = 'kestrune:lastEventTs';
export const reconnectDelayMs = 5000;

// WebSocket.OPEN, spelled out so the check does not depend on the global class.
const openState = 1;
const devServerPort = '5173';
const sidecarDevPort = '7842';

/**
 * The stream's address for a page: only over http or https with a port (the Vite dev server's
 * port stands for the sidecar's development port). Null means no stream for this page.
 */
export function streamAddress(location: Pick<Location, 'protocol' | 'hostname' | 'port'>): string | null {
  if (location.protocol !== 'http:' && location.protocol !== 'https:') return null;
  const port = location.port === devServerPort ? sidecarDevPort : location.port;
  if (port === '') return null;
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.hostname}:${port}/ws`;
}

// Page-wide, outliving every connection: a Set keeps first-added order and ignores repeats.
const listeners = new Set<LiveEventListener>();
let reconnectTimer: ReturnType<typeof setTimeout> | undefined;

function cancelReconnect() {
  if (reconnectTimer !== undefined) clearTimeout(reconnectTimer);
  reconnectTimer = undefined;
}

function readResumePoint(): string {
  try {
    return localStorage.getItem(lastEventTsKey) ?? '';
  } catch {
    return '';
  }
}

function storeResumePoint(ts: unknown) {
  try {
    localStorage.setItem(lastEventTsKey, String(ts));
  } catch {
    // Without storage the next start simply asks for nothing missed.
  }
}

function detach(socket: WebSocket) {
  socket.onopen = null;
  socket.onclose = null;
  socket.onerror = null;
  socket.onmessage = null;
  try {
    socket.close();
  } catch {
    // Closing a socket that already failed changes nothing.
  }
}

function parsedFrame(data: unknown): LiveEvent | null {
  if (typeof data !== 'string') return null;
  try {
    const value: unknown = JSON.parse(data);
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
    return value as LiveEvent;
  } catch {
    return null;
  }
}

function deliver(event: LiveEvent) {
  for (const listener of [...listeners]) {
    try {
      listener(event);
    } catch (error) {
      // One view's fault must not keep the event from the others.
      console.error('[event-stream] listener failed on', event.type, error);
    }
  }
}

export const useEventStreamStore = create<EventStreamState>()((set, get) => {
  const scheduleReconnect = (url: string) => {
    cancelReconnect();
    reconnectTimer = setTimeout(() => {
      reconnectTimer = undefined;
      get().connect(url);
    }, reconnectDelayMs);
  };

  const sendOn = (socket: WebSocket, text: string): boolean => {
    if (socket.readyState !== openState) return false;
    try {
      socket.send(text);
      return true;
    } catch {
      return false;
    }
  };

  return {
    connected: false,
    ws: null,
    lastEventTs: null,

    connect: (url) => {
      if (!url || url.includes(`${hostScheme}:`)) return;
      cancelReconnect();
      const previous = get().ws;
      if (previous) {
        detach(previous);
        set({ ws: null });
      }
      let socket: WebSocket;
      try {
        socket = new WebSocket(url);
      } catch (error) {
        // A refused address (or a page that forbids it) is retried like a dropped connection.
        console.error('[event-stream] cannot open', url, error);
        scheduleReconnect(url);
        return;
      }
      set({ ws: socket });
      socket.onopen = () => {
        set({ connected: true, ws: socket });
        const since = readResumePoint();
        if (since !== '') sendOn(socket, JSON.stringify({ type: 'sync', since }));
      };
      socket.onmessage = (message: MessageEvent) => {
        const event = parsedFrame(message.data);
        if (!event) return;
        if (event.type === 'ping') {
          sendOn(socket, JSON.stringify({ type: 'pong' }));
          return;
        }
        if (event.ts !== undefined && event.ts !== '' && event.ts !== 0 && event.ts !== false && event.ts !== null) {
          set({ lastEventTs: event.ts });
          storeResumePoint(event.ts);
        }
        deliver(event);
      };
      socket.onclose = () => {
        set({ ws: null });
        scheduleReconnect(url);
      };
      // A close always follows an error; the close plans the reconnect.
      socket.onerror = null;
    },

    disconnect: () => {
      cancelReconnect();
      const socket = get().ws;
      if (socket) detach(socket);
      set({ connected: false, ws: null });
    },

    send: (text) => {
      const socket = get().ws;
      return socket ? sendOn(socket, text) : false;
    },

    onEvent: (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },

    setConnected: (connected) => set({ connected }),
  };
});
