import { create } from 'zustand';
import { hostScheme } from './hostContract';
import { pageKey, pageKeyQueryParameter } from './pageKey';

/** One message of the sidecar's live event stream. */
export interface LiveEvent {
  type: string;
  /** The sidecar's time stamp; anything but "", 0, false and null becomes the resume point. */
  ts?: string | number | boolean | null;
  [field: string]: unknown;
}

export type LiveEventListener = (event: LiveEvent) => void;

export interface EventStreamState {
  /**
   * True while a socket is open (and, on pages that open no stream, once the sidecar answered a
   * health request); a closed or failed socket clears it, so the fallback polls run meanwhile.
   */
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
/** The sidecar's word that some missed events are no longer kept: the page reloads its stores. */
export const resyncEventType = 'resync';
const resumeQueryParameter = 'since';
// More than the sidecar keeps for a resume, so a replay never repeats an event that was applied.
const rememberedEvents = 2000;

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

// Time stamps come as ISO text or as milliseconds; either orders by its time.
function timeOf(ts: unknown): number {
  if (typeof ts === 'number') return ts;
  if (typeof ts !== 'string') return Number.NaN;
  return /^\d+$/.test(ts) ? Number(ts) : Date.parse(ts);
}

/** Whether `ts` lies after the stored resume point; one that cannot be compared counts as later. */
function movesResumePointOn(ts: unknown): boolean {
  const stored = readResumePoint();
  if (stored === '') return true;
  const [next, current] = [timeOf(ts), timeOf(stored)];
  return Number.isNaN(next) || Number.isNaN(current) || next > current;
}

// The events applied lately, by time stamp, type and subject, oldest first.
const appliedEvents = new Set<string>();

function identityOf(event: LiveEvent): string {
  const subject = event.runId ?? event.taskId ?? event.goalId ?? event.targetId ?? event.id ?? '';
  return `${String(event.ts)}\n${event.type}\n${String(subject)}`;
}

/** True the first time an event is seen; a repeat (a replay overlapping what came live) is false. */
function firstSighting(event: LiveEvent): boolean {
  const identity = identityOf(event);
  if (appliedEvents.has(identity)) return false;
  appliedEvents.add(identity);
  if (appliedEvents.size > rememberedEvents) appliedEvents.delete(appliedEvents.values().next().value as string);
  return true;
}

/** For tests: the events a freshly loaded page has applied (none). */
export function forgetAppliedEvents(): void {
  appliedEvents.clear();
}

/** The stream's address for one connection: the page key and the resume point go with the upgrade. */
function connectionAddress(url: string): string {
  const query = new URLSearchParams();
  const key = pageKey();
  if (key) query.set(pageKeyQueryParameter, key);
  const since = readResumePoint();
  if (since !== '') query.set(resumeQueryParameter, since);
  const text = query.toString();
  if (text === '') return url;
  return `${url}${url.includes('?') ? '&' : '?'}${text}`;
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
        // What was missed since the resume point comes first, before any live event.
        socket = new WebSocket(connectionAddress(url));
      } catch (error) {
        // A refused address (or a page that forbids it) is retried like a dropped connection.
        console.error('[event-stream] cannot open', url, error);
        set({ connected: false });
        scheduleReconnect(url);
        return;
      }
      set({ ws: socket });
      socket.onopen = () => {
        set({ connected: true, ws: socket });
      };
      socket.onmessage = (message: MessageEvent) => {
        const event = parsedFrame(message.data);
        if (!event) return;
        if (event.type === 'ping') {
          sendOn(socket, JSON.stringify({ type: 'pong' }));
          return;
        }
        if (event.ts !== undefined && event.ts !== '' && event.ts !== 0 && event.ts !== false && event.ts !== null) {
          if (!firstSighting(event)) return;
          // Only forward: an older event arriving late must not make the next resume ask for
          // everything after it again.
          if (movesResumePointOn(event.ts)) {
            set({ lastEventTs: event.ts });
            storeResumePoint(event.ts);
          }
        }
        deliver(event);
      };
      socket.onclose = () => {
        set({ ws: null, connected: false });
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
