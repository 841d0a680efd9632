// One surface's handle on the core's RTP-MIDI session: connect with a time-out, and the status,
// last error and last warning that the surface page shows.

import { error_text, invoke } from "../bridge/transport";
import { translate } from "../frame/i18n/language.svelte";

export const CONNECT_TIMEOUT_MS = 8000;
export const WARNING_SHOWN_MS = 10_000;

export interface McuSessionConfig {
  host: string;
  name: string;
  connected: boolean;
  connecting: boolean;
  /** A code word ("no-host", "timeout" or one from the core) or a command's error text. */
  error: string;
  warning: string;
  warningMore: number;
}

type Timer = ReturnType<typeof setTimeout>;

export class McuSession {
  readonly coreId: string;
  config = $state<McuSessionConfig>({
    host: "",
    name: "",
    connected: false,
    connecting: false,
    error: "",
    warning: "",
    warningMore: 0,
  });
  _connectTimer: Timer | undefined;
  _warningTimer: Timer | undefined;

  constructor(coreId: string) {
    this.coreId = coreId;
  }

  async connect(): Promise<void> {
    this.config.connecting = true;
    this.config.error = "";
    this._clearWarning();
    const addr = this.config.host.trim();
    if (addr === "") {
      this.config.error = "no-host";
      this.config.connecting = false;
      return;
    }
    try {
      await invoke("mcu_connect", { coreId: this.coreId, addr, name: this.config.name || "Surface" });
    } catch (err) {
      this.config.error = error_text(err);
      this.config.connecting = false;
      return;
    }
    this.#cancel_connect_timer();
    this._connectTimer = setTimeout(() => {
      this._connectTimer = undefined;
      if (!this.config.connecting) return;
      this.config.connecting = false;
      this.config.error = "timeout";
    }, CONNECT_TIMEOUT_MS);
  }

  onConnected(): void {
    this.#cancel_connect_timer();
    this.config.connected = true;
    this.config.connecting = false;
    this.config.error = "";
  }

  onWarning(code: string, count: number): void {
    this.config.warning = code;
    this.config.warningMore = count;
    if (this._warningTimer !== undefined) clearTimeout(this._warningTimer);
    this._warningTimer = setTimeout(() => this._clearWarning(), WARNING_SHOWN_MS);
  }

  _clearWarning(): void {
    if (this._warningTimer !== undefined) clearTimeout(this._warningTimer);
    this._warningTimer = undefined;
    this.config.warning = "";
    this.config.warningMore = 0;
  }

  /**
   * Back to idle at once, before the core answers: a connect started while the command is under way
   * (the page's Connect disconnects first) keeps its own status.
   */
  async disconnect(): Promise<void> {
    this.#cancel_connect_timer();
    this.config.connected = false;
    this.config.connecting = false;
    this.config.error = "";
    this._clearWarning();
    try {
      await invoke("mcu_disconnect", { coreId: this.coreId });
    } catch {
      // the session is gone from the page's side either way
    }
  }

  #cancel_connect_timer(): void {
    if (this._connectTimer !== undefined) clearTimeout(this._connectTimer);
    this._connectTimer = undefined;
  }
}

const sessions = new Map<string, McuSession>();

export function mcu_session_for(coreId: string): McuSession {
  let session = sessions.get(coreId);
  if (!session) {
    session = new McuSession(coreId);
    sessions.set(coreId, session);
  }
  return session;
}

export function mcu_session_get(coreId: string): McuSession | undefined {
  return sessions.get(coreId);
}

/** Starts the session's disconnect without waiting for it, and forgets the session. */
export function drop_mcu_session(coreId: string): void {
  const session = sessions.get(coreId);
  if (!session) return;
  void session.disconnect();
  sessions.delete(coreId);
}

const FIXED_TEXTS: Record<string, string> = {
  "no-host": "IP:PORT required",
  timeout: "Connection timeout",
  "table-full": "Max 32 MCU connections reached",
};

const TRANSLATED: Record<string, string> = {
  "no-port": "mcu.noPort",
  "connect-failed": "mcu.connectFailed",
  "bad-params": "mcu.badParams",
  "too-many-participants": "mcu.tooManyParticipants",
  "no-response": "mcu.noResponse",
  "invalid-midi": "mcu.invalidMidi",
  "sysex-too-long": "mcu.sysexTooLong",
  "out-of-memory": "mcu.outOfMemory",
  "send-too-long": "mcu.sendTooLong",
};

/** The text shown for a code word or error text of the MCU link. */
export function mcu_code_text(code: string): string {
  const fixed = FIXED_TEXTS[code];
  if (fixed !== undefined) return fixed;
  const key = TRANSLATED[code];
  if (key !== undefined) return translate(key);
  return `RTP-MIDI: ${code}`;
}
