// The one way the page talks to the core. Inside the desktop window the core's WebKit message
// handler answers commands; in browser tests a page opened with ?bridge=<token> talks to the test
// bridge over a WebSocket; anywhere else every command fails (the page runs outside the shell).

import type {
  BridgeEventFrame,
  EventBatch,
  BridgeReply,
  CommandArgs,
  CommandName,
  CommandResult,
  CoreEvent,
  EventName,
} from "./protocol";
import { EVENT_NAMES } from "./protocol";

/** A command's failure: `message` is the core's error text, unchanged. */
export class CommandError extends Error {
  constructor(text: string) {
    super(text);
    this.name = "CommandError";
  }
}

/** The error text of any rejection, as the core gave it. */
export function error_text(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

interface NativeHandler {
  postMessage(message: string): Promise<unknown>;
}

interface ShellWindow {
  webkit?: { messageHandlers?: { tavilorne?: NativeHandler } };
  __TAVILORNE__?: { token?: unknown };
  __tavilorne_events?: (batch: EventBatch) => void;
  location: { search: string; host: string };
  WebSocket?: typeof WebSocket;
}

interface Transport {
  call(cmd: string, args: object): Promise<unknown>;
  /** Whether events can reach the page at all. */
  readonly carries_events: boolean;
}

export const NO_BRIDGE_TEXT = "command bridge unavailable: the page runs outside the desktop shell";

const no_transport: Transport = {
  carries_events: false,
  call: () => Promise.reject(new CommandError(NO_BRIDGE_TEXT)),
};

function native_transport(handler: NativeHandler, token: string): Transport {
  return {
    carries_events: true,
    async call(cmd, args) {
      let reply: unknown;
      try {
        reply = await handler.postMessage(JSON.stringify({ token, cmd, args }));
      } catch (err) {
        throw new CommandError(error_text(err));
      }
      if (typeof reply !== "string") return reply ?? null;
      return JSON.parse(reply) as unknown;
    },
  };
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (err: Error) => void;
}

function socket_transport(
  Socket: typeof WebSocket,
  url: string,
  on_events: (batch: EventBatch) => void,
): Transport {
  const socket = new Socket(url);
  const pending = new Map<number, Pending>();
  const waiting: string[] = [];
  let next_id = 1;
  let closed = false;

  socket.addEventListener("open", () => {
    for (const frame of waiting.splice(0)) socket.send(frame);
  });
  socket.addEventListener("close", () => {
    closed = true;
    waiting.length = 0;
    for (const entry of pending.values()) entry.reject(new CommandError("command bridge closed"));
    pending.clear();
  });
  socket.addEventListener("message", (message: MessageEvent) => {
    let frame: unknown;
    try {
      frame = JSON.parse(String(message.data));
    } catch {
      return;
    }
    if (typeof frame !== "object" || frame === null) return;
    const events = frame as Partial<BridgeEventFrame>;
    if (Array.isArray(events.events)) {
      on_events(events.events);
      return;
    }
    const reply = frame as BridgeReply;
    const entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if ("err" in reply) entry.reject(new CommandError(String(reply.err)));
    else entry.resolve(reply.ok ?? null);
  });

  return {
    carries_events: true,
    call(cmd, args) {
      if (closed) return Promise.reject(new CommandError("command bridge closed"));
      const id = next_id++;
      const frame = JSON.stringify({ id, cmd, args });
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        if (socket.readyState === Socket.OPEN) socket.send(frame);
        else waiting.push(frame);
      });
    },
  };
}

type Handler = (event: CoreEvent) => void;
const handlers = new Map<EventName, Set<Handler>>();

function is_event_name(name: string): name is EventName {
  return (EVENT_NAMES as readonly string[]).includes(name);
}

/** Hands one core event to every listener of its name; a throwing listener does not stop the others. */
export function dispatch_event(name: string, payload: string): void {
  if (!is_event_name(name)) return;
  for (const handler of [...(handlers.get(name) ?? [])]) {
    try {
      handler({ event: name, payload });
    } catch (err) {
      console.warn(`event listener for ${name} failed:`, err);
    }
  }
}

/**
 * Hands a batch of core events to their listeners, one after another in the batch's order, as
 * `dispatch_event` would one by one; an entry that is no [name, payload] pair is passed over.
 */
export function dispatch_events(batch: unknown): void {
  if (!Array.isArray(batch)) return;
  for (const entry of batch as unknown[]) {
    if (!Array.isArray(entry)) continue;
    const [name, payload] = entry as unknown[];
    if (typeof name === "string") dispatch_event(name, typeof payload === "string" ? payload : "");
  }
}

/** Picks the transport for a window; exported so that tests can hand in a window of their own. */
export function select_transport(win: ShellWindow | undefined): Transport {
  if (!win) return no_transport;
  const handler = win.webkit?.messageHandlers?.tavilorne;
  if (handler) {
    win.__tavilorne_events = dispatch_events;
    const token = win.__TAVILORNE__?.token;
    return native_transport(handler, typeof token === "string" ? token : "");
  }
  const bridge_token = new URLSearchParams(win.location.search).get("bridge");
  if (bridge_token && win.WebSocket) {
    const url = `ws://${win.location.host}/bridge?token=${encodeURIComponent(bridge_token)}`;
    return socket_transport(win.WebSocket, url, dispatch_events);
  }
  return no_transport;
}

let transport: Transport | undefined;

function current(): Transport {
  transport ??= select_transport(
    typeof window === "undefined" ? undefined : (window as unknown as ShellWindow),
  );
  return transport;
}

/** Installs the page's transport now, so that the event entry point exists from the start. */
export function init_transport(): void {
  current();
}

/** Replaces the transport; only tests use it. */
export function use_transport_for_tests(win: ShellWindow | undefined): void {
  transport = select_transport(win);
  handlers.clear();
}

/** Calls a command: resolves with its JSON result, rejects with a `CommandError` carrying its text. */
export function invoke<K extends CommandName>(cmd: K, args: CommandArgs<K>): Promise<CommandResult<K>> {
  try {
    return current().call(cmd, args) as Promise<CommandResult<K>>;
  } catch (err) {
    return Promise.reject(new CommandError(error_text(err)));
  }
}

/**
 * Subscribes to one core event for the rest of the page's life (the returned function ends it).
 * Fails when no transport can carry events, as the shell's own subscription would.
 */
export function listen(name: EventName, handler: Handler): Promise<() => void> {
  if (!current().carries_events) return Promise.reject(new CommandError(NO_BRIDGE_TEXT));
  let set = handlers.get(name);
  if (!set) {
    set = new Set();
    handlers.set(name, set);
  }
  set.add(handler);
  return Promise.resolve(() => {
    handlers.get(name)?.delete(handler);
  });
}
