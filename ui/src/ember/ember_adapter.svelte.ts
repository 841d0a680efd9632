// The console adapter of a surface in Ember+ mode. The core's Ember+ client does all the protocol
// work and sends the whole console state in every "ember:event"; this adapter mirrors each report.
// Writes go out as console commands through ember_send and change nothing here: the console's next
// report shows their effect. Runs on the page's one event thread.

import { send_logged } from "../bridge/logged_send";
import { error_text, invoke } from "../bridge/transport";
import {
  bind_first_channels,
  DEFAULT_FADER_MAX,
  DEFAULT_FADER_MIN,
  make_idle,
  new_bindings,
  new_console_config,
  type ConsoleAdapter,
  type ConsoleConfig,
  type ConsoleFader,
  type StripBindings,
} from "../console/console_adapter";
import { LinkLifetime } from "../console/link_lifetime";
import { console_command_text, type ConsoleCommand } from "../console/console_command";
import { new_record, reported_channels, reported_range, same_channels, update_record } from "./ember_state";

export const HOST_REQUIRED = "IP[:PORT] required";

export class EmberAdapter implements ConsoleAdapter {
  readonly coreId: string;
  config = $state<ConsoleConfig>(new_console_config());
  faders = $state<ConsoleFader[]>([]);
  bindings = $state<StripBindings>(new_bindings());
  readonly #link = new LinkLifetime();

  constructor(coreId: string) {
    this.coreId = coreId;
  }

  /** Starts or restarts the link; completes once the core has answered ember_connect. Never fails. */
  async connect(): Promise<void> {
    const attempt = this.#link.start();
    const addr = this.config.host.trim();
    if (addr === "") {
      this.config.error = HOST_REQUIRED;
      return;
    }
    this.config.scanning = true;
    this.config.error = "";
    this.config.faderMin = DEFAULT_FADER_MIN;
    this.config.faderMax = DEFAULT_FADER_MAX;
    try {
      await invoke("ember_connect", { coreId: this.coreId, addr });
    } catch (err) {
      if (!this.#link.is_current(attempt)) return;
      this.config.error = error_text(err);
      this.config.scanning = false;
    }
  }

  disconnect(): void {
    this.#link.stop();
    void send_logged("ember_disconnect", { coreId: this.coreId });
    this.config.connected = false;
    this.config.scanning = false;
    this.config.error = "";
    this.faders.forEach(make_idle);
  }

  setFader(id: number, db: number): void {
    this.#send({ type: "setFader", ch: id, value: db });
  }

  setOn(id: number, on: boolean): void {
    this.#send({ type: "setOn", ch: id, value: on });
  }

  setPfl(id: number, pfl: boolean): void {
    this.#send({ type: "setPfl", ch: id, value: pfl });
  }

  /** Takes over one state report of the core (the parsed "ember:event" payload). */
  apply_state(report: Record<string, unknown>): void {
    if (this.#link.ignoring) return;
    this.config.connected = Boolean(report.connected);
    this.config.scanning = Boolean(report.scanning);
    this.config.error = typeof report.error === "string" ? report.error : "";
    const channels = reported_channels(report.faders);
    if (channels.length === 0) {
      if (!this.config.connected) this.faders.forEach(make_idle);
      return;
    }
    if (same_channels(this.faders, channels)) {
      this.faders.forEach((record, i) => update_record(record, channels[i]!));
    } else {
      this.faders = channels.map(new_record);
    }
    const range = reported_range(report.faders);
    if (range) {
      this.config.faderMin = range.min;
      this.config.faderMax = range.max;
    }
    bind_first_channels(this.bindings, this.faders);
  }

  #send(command: ConsoleCommand): void {
    const text = console_command_text(command);
    if (text === undefined) return;
    void send_logged("ember_send", { coreId: this.coreId, text });
  }
}
