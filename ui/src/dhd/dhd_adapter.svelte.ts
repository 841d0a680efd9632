// The console adapter of a DHD mixing core. The core only relays texts (dhd_send out, "dhd:event"
// in); the whole DHD API dialogue runs here: authentication, the scan (fader list, subscription,
// fader range), replies matched by msgID, pushes, writes, the uptime watch that notices a frozen
// core, and reconnecting after a lost link. Runs on the page's one event thread.

import { send_logged } from "../bridge/logged_send";
import { error_text as failure_text, invoke } from "../bridge/transport";
import {
  bind_first_channels,
  make_idle,
  new_bindings,
  new_console_config,
  type ConsoleAdapter,
  type ConsoleConfig,
  type ConsoleFader,
  type StripBindings,
} from "../console/console_adapter";
import { LinkLifetime } from "../console/link_lifetime";
import { levels_moved } from "../console/meter_frames";
import {
  auth_text,
  error_code,
  error_text,
  extract_fader_list,
  fader_entries,
  FADERS_PATH,
  get_text,
  is_object,
  patch_fader,
  RANGE_PATH,
  reply_succeeded,
  set_path,
  set_text,
  snapshot_faders,
  subscribe_text,
  UPTIME_PATH,
  type SetField,
} from "./dhd_messages";

export const AUTH_WAIT_MS = 1500;
export const SCAN_WAIT_MS = 6000;
export const RECONNECT_MS = 15000;
export const UPTIME_POLL_MS = 15000;

export const HOST_REQUIRED = "IP[:PORT] required";
export const SCAN_TIMEOUT = "Scan timeout — check WS log (⌥)";
export const LOST_RECONNECTING = "WS disconnected — reconnecting…";
export const LOST = "WS disconnected";

type Timer = ReturnType<typeof setTimeout>;

/**
 * Where the dialogue with the DHD core stands, and the msgID of the reply it waits for: from
 * dhd_connect until the socket is accepted it waits for nothing; then for the authentication's
 * answer (with a token), then for the fader list, and once that has come it is listed. A refused
 * authentication or fader list leaves the phase where it stood.
 */
export type DialoguePhase =
  | { step: "idle" }
  | { step: "authenticating"; msgId: number }
  | { step: "scanning"; msgId: number }
  | { step: "listed" };

/** The questions asked beside the dialogue, whose answers may come in any phase. */
type SideQuestion = "range" | "uptime";

export class DhdAdapter implements ConsoleAdapter {
  readonly coreId: string;
  config = $state<ConsoleConfig>(new_console_config());
  faders = $state<ConsoleFader[]>([]);
  bindings = $state<StripBindings>(new_bindings());

  _msgId = 0;
  _phase: DialoguePhase = { step: "idle" };
  _lastUptime: unknown = undefined;
  /** Side question -> the msgID of its pending answer. */
  #asked = new Map<SideQuestion, number>();
  readonly #link = new LinkLifetime();
  #authTimer: Timer | undefined;
  #scanTimer: Timer | undefined;
  #reconnectTimer: Timer | undefined;
  #uptimeTimer: ReturnType<typeof setInterval> | undefined;
  /** Fader id -> record; rebuilt when the list has changed under it. */
  #by_id = new Map<number, ConsoleFader>();

  constructor(coreId: string) {
    this.coreId = coreId;
  }

  /** The msgID of the fader list asked for, while it is awaited; else -1. */
  get _getId(): number {
    return this._phase.step === "scanning" ? this._phase.msgId : -1;
  }

  /** The msgID of the fader range asked for, while it is awaited; else -1. */
  get _rangeId(): number {
    return this.#asked.get("range") ?? -1;
  }

  set _rangeId(msgId: number) {
    this.#asked.set("range", msgId);
  }

  /** Starts or restarts the link; completes once the core has answered dhd_connect. Never fails. */
  async connect(): Promise<void> {
    const attempt = this.#link.start();
    this.#stop_timers();
    this.config.error = "";
    this.config.scanning = false;
    this.config.faderMin = -60;
    this.config.faderMax = 10;
    this.faders = [];
    this._msgId = 0;
    this._phase = { step: "idle" };
    this.#asked.delete("range");
    const addr = this.config.host.trim();
    if (addr === "") {
      this.config.error = HOST_REQUIRED;
      return;
    }
    try {
      await invoke("dhd_connect", { coreId: this.coreId, addr });
    } catch (err) {
      if (this.#link.is_current(attempt)) this.config.error = failure_text(err);
    }
  }

  disconnect(): void {
    this.#link.stop();
    this.#stop_timers();
    void send_logged("dhd_disconnect", { coreId: this.coreId });
    this.config.connected = false;
    this.config.scanning = false;
    this.faders.forEach(make_idle);
  }

  setFader(id: number, db: number): void {
    if (Number.isNaN(db)) return;
    const level = Number.isFinite(db) ? db : db < 0 ? -160 : this.config.faderMax;
    this.#set(id, "fader", level);
  }

  setOn(id: number, on: boolean): void {
    this.#set(id, "on", on);
  }

  setPfl(id: number, pfl: boolean): void {
    this.#set(id, "pfl1", pfl);
  }

  /** The DHD core accepted the WebSocket. Ignored after disconnect() until the next connect(). */
  on_connected(): void {
    if (this.#link.ignoring) return;
    this.config.connected = true;
    this.config.scanning = true;
    this.config.error = "";
    this.#start_uptime_watch();
    clearTimeout(this.#authTimer);
    clearTimeout(this.#scanTimer);
    if (this.config.token.trim() === "") {
      this.#scan();
    } else {
      this._phase = { step: "authenticating", msgId: this.#send((id) => auth_text(id, this.config.token)) };
      this.#authTimer = setTimeout(() => {
        if (this._phase.step === "authenticating") this.#scan();
      }, AUTH_WAIT_MS);
    }
    this.#scanTimer = setTimeout(() => {
      if (!this.config.scanning) return;
      this.config.scanning = false;
      this.config.error = SCAN_TIMEOUT;
    }, SCAN_WAIT_MS);
  }

  /**
   * The link ended: with `error` when the attempt failed, without after an established link was
   * lost. Ignored after disconnect() until the next connect(), so that a user's disconnect is never
   * followed by a reconnect.
   */
  on_disconnected(error?: string): void {
    if (this.#link.ignoring) return;
    this.#stop_uptime_watch();
    this.config.connected = false;
    this.config.scanning = false;
    this.faders.forEach(make_idle);
    if (this.config.host === "") {
      this.config.error = error ?? LOST;
      return;
    }
    this.config.error = error ?? LOST_RECONNECTING;
    clearTimeout(this.#reconnectTimer);
    this.#reconnectTimer = setTimeout(() => {
      this.#reconnectTimer = undefined;
      if (this.config.host !== "" && !this.config.connected) void this.connect();
    }, RECONNECT_MS);
  }

  /** One text from the DHD core. */
  on_message(text: string): void {
    if (this.#link.ignoring) return;
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      console.warn(
        `${this.coreId}: the DHD core sent a text that is no JSON (${text.length} characters); it is passed over`,
      );
      return;
    }
    if (!is_object(message)) {
      console.warn(`${this.coreId}: the DHD core sent JSON that is no object; it is passed over`);
      return;
    }
    if (message.msgID !== undefined) this.#on_reply(message);
    else if (message.method === "update") this.#on_update(message.payload);
  }

  #on_reply(reply: Record<string, unknown>): void {
    const number = Number(reply.msgID);
    const succeeded = reply_succeeded(reply);
    const phase = this._phase;
    const awaited = (step: DialoguePhase["step"]) =>
      phase.step === step && "msgId" in phase && phase.msgId === number;
    const answers = (question: SideQuestion) => this.#asked.get(question) === number;
    if (awaited("authenticating")) {
      clearTimeout(this.#authTimer);
      if (!succeeded && this.config.token !== "") {
        this.config.error = error_text(error_code(reply), number);
        this.config.scanning = false;
        return;
      }
      this.#scan();
      return;
    }
    if (answers("range")) {
      this.#asked.delete("range");
      const range = reply.payload;
      if (succeeded && is_object(range)) {
        const { _min: min, _max: max } = range;
        if (
          typeof min === "number" &&
          typeof max === "number" &&
          Number.isFinite(min) &&
          Number.isFinite(max) &&
          min < max
        ) {
          this.config.faderMin = min;
          this.config.faderMax = max;
        }
      }
      return;
    }
    if (answers("uptime")) {
      this.#asked.delete("uptime");
      if (!succeeded) return;
      if (this._lastUptime !== undefined && reply.payload === this._lastUptime) {
        // The uptime did not move for a whole poll: the DHD core is taken to be frozen.
        void this.connect();
        return;
      }
      this._lastUptime = reply.payload;
      return;
    }
    if (!succeeded) {
      this.config.error = error_text(error_code(reply), number);
      if (awaited("scanning")) this.config.scanning = false;
      return;
    }
    const list = extract_fader_list(reply.payload);
    if (!list) return;
    if (awaited("scanning")) this._phase = { step: "listed" };
    this.#apply_snapshot(list);
  }

  #on_update(payload: unknown): void {
    const list = extract_fader_list(payload);
    if (!list) return;
    if (this.faders.length === 0) {
      this.#apply_snapshot(list);
      return;
    }
    for (const [id, pushed] of fader_entries(list)) {
      const record = this.#record(id);
      if (record) patch_fader(record, pushed);
    }
    levels_moved();
  }

  /** The record of a fader id; a push names every fader, so the list is not searched each time. */
  #record(id: number): ConsoleFader | undefined {
    const known = this.#by_id.get(id);
    if (known?.id === id && this.#by_id.size === this.faders.length) return known;
    this.#by_id = new Map(this.faders.map((fader) => [fader.id, fader]));
    return this.#by_id.get(id);
  }

  #apply_snapshot(list: Record<string, unknown>): void {
    const fresh = snapshot_faders(list);
    if (fresh.length === 0) return;
    // Records keep their identity position by position, so a strip that shows one keeps it.
    fresh.forEach((fader, index) => {
      const existing = this.faders[index];
      if (existing) Object.assign(existing, fader);
      else this.faders.push(fader);
    });
    this.faders.length = fresh.length;
    this.#by_id = new Map(this.faders.map((fader) => [fader.id, fader]));
    this.config.scanning = false;
    bind_first_channels(this.bindings, this.faders);
  }

  #scan(): void {
    this._phase = { step: "scanning", msgId: this.#send((id) => get_text(id, FADERS_PATH)) };
    this.#send((id) => subscribe_text(id, FADERS_PATH));
    this.#asked.set(
      "range",
      this.#send((id) => get_text(id, RANGE_PATH)),
    );
  }

  #set(id: number, field: SetField, value: number | boolean): void {
    const record = this.#record(id);
    if (record) {
      if (field === "fader") record.fader = value as number;
      else record[field] = value as boolean;
    }
    this.#send((msgId) => set_text(msgId, set_path(id, field), value));
  }

  /** Sends the text built with the next msgID and returns that msgID. */
  #send(build: (msgId: number) => string): number {
    const msgId = ++this._msgId;
    void send_logged("dhd_send", { coreId: this.coreId, text: build(msgId) });
    return msgId;
  }

  #start_uptime_watch(): void {
    this.#stop_uptime_watch();
    this.#uptimeTimer = setInterval(() => {
      if (this.config.connected)
        this.#asked.set(
          "uptime",
          this.#send((id) => get_text(id, UPTIME_PATH)),
        );
    }, UPTIME_POLL_MS);
  }

  #stop_uptime_watch(): void {
    clearInterval(this.#uptimeTimer);
    this.#uptimeTimer = undefined;
    this.#asked.delete("uptime");
    this._lastUptime = undefined;
  }

  #stop_timers(): void {
    clearTimeout(this.#authTimer);
    clearTimeout(this.#scanTimer);
    clearTimeout(this.#reconnectTimer);
    this.#authTimer = this.#scanTimer = this.#reconnectTimer = undefined;
    this.#stop_uptime_watch();
  }
}
