// The console adapter of a surface in Desktop mode: it starts and stops the core's desktop mixer,
// turns strip actions into console commands, takes over the mixer's state and levels events,
// keeps every channel's fader and ON in the settings (`desktopMix`) under a key that follows the
// device, gives every channel an identifier that survives changes in the device list
// (`desktopIds`), and tells the user about output problems once each. Runs on the page's one
// event thread.

import type { DesktopOutputArgs, SettingsObject } from "../bridge/protocol";
import { send_logged } from "../bridge/logged_send";
import { error_text, invoke } from "../bridge/transport";
import {
  bind_first_channels,
  MeterLevels,
  new_bindings,
  new_console_config,
  silent_pair,
  type ConsoleAdapter,
  type ConsoleConfig,
  type ConsoleFader,
  type StripBindings,
} from "../console/console_adapter";
import { console_command_text, type ConsoleCommand } from "../console/console_command";
import { LinkLifetime } from "../console/link_lifetime";
import { levels_moved } from "../console/meter_frames";
import { DesktopOutputsStore } from "../frame/desktop_outputs.svelte";
import { translate } from "../frame/i18n/language.svelte";
import { make_pending_save, note_pending_save } from "../frame/pending_saves";
import { get_settings, merge_settings } from "../frame/settings_store";
import { push_toast } from "../frame/toasts.svelte";
import {
  assign_ids,
  desktop_outgoing_level,
  desktop_shown_level,
  desktop_strip_key,
  DESKTOP_FLOOR_DB,
  idle_output,
  idle_pfl,
  is_record,
  mix_entry,
  MIX_SAVE_DELAY_MS,
  PROBLEM_TOAST_MS,
  read_channels,
  read_mix,
  read_output,
  read_pfl,
  type DesktopChannel,
  type DesktopOutputStatus,
  type DesktopPflStatus,
} from "./desktop_rules";
import { desktop_error_text, pfl_route_text } from "./desktop_texts";

export interface DesktopConfig extends ConsoleConfig {
  output: DesktopOutputStatus;
  pfl: DesktopPflStatus;
}

export interface DesktopFader extends ConsoleFader {
  rate: number;
  channels: number;
  offline: boolean;
  master: boolean;
}

function new_desktop_config(): DesktopConfig {
  return { ...new_console_config(), output: idle_output(), pfl: idle_pfl() };
}

function new_record(id: number, channel: DesktopChannel, fader: number, on: boolean): DesktopFader {
  return {
    id,
    label: channel.label,
    fader: desktop_shown_level(fader),
    on,
    pfl1: channel.pfl,
    pfl2: false,
    solo: false,
    meter: new MeterLevels(),
    pflWritable: !channel.master,
    onWritable: true,
    rate: channel.rate,
    channels: channel.channels,
    offline: channel.offline,
    master: channel.master,
  };
}

// A fader or ON whose command is still on its way keeps the value the record shows: a state the
// core built before the command arrived would otherwise put the old value back, and the next save
// of the mix would store it.
function update_record(
  record: DesktopFader,
  channel: DesktopChannel,
  faderSent: boolean,
  onSent: boolean,
): void {
  record.label = channel.label;
  if (!faderSent) record.fader = desktop_shown_level(channel.fader);
  if (!onSent) record.on = channel.on;
  record.pfl1 = channel.pfl;
  record.rate = channel.rate;
  record.channels = channel.channels;
  record.offline = channel.offline;
}

export class DesktopAdapter implements ConsoleAdapter {
  readonly coreId: string;
  config = $state<DesktopConfig>(new_desktop_config());
  faders = $state<DesktopFader[]>([]);
  bindings = $state<StripBindings>(new_bindings());

  /** From connect() until the first state with channels, which restores the stored mix. */
  _restorePending = false;
  /** Stable identifier -> position in the mixer (the `ch` of console commands). */
  _pos = new Map<number, number>();
  /** Position -> record, for the levels. */
  _byPos: (DesktopFader | undefined)[] = [];
  /**
   * Position -> the record's levels object, held as it is rather than through the reactive record:
   * levels arrive 25 times a second for every channel and are no reactive state.
   */
  _meters: (MeterLevels | undefined)[] = [];
  _persistTimer: ReturnType<typeof setTimeout> | undefined;
  /** The mix as the timer saves it, or the program's end when it comes first. */
  readonly #mix_keys = (): SettingsObject => {
    clearTimeout(this._persistTimer);
    this._persistTimer = undefined;
    const mix = read_mix(get_settings().desktopMix);
    for (const record of this.faders) {
      const fader = Number.isFinite(record.fader) ? record.fader : DESKTOP_FLOOR_DB;
      mix[desktop_strip_key(record)] = { fader, on: record.on };
    }
    return { desktopMix: mix };
  };
  /** Key of the last output problem shown as a toast. */
  _announced = "";
  _pflOffExplained = false;
  /** Connect, disconnect and output changes reach the core strictly one after the other. */
  _ops: Promise<void> = Promise.resolve();
  _faderBusy = new Set<number>();
  _faderNext = new Map<number, number>();
  /** Position -> ON commands sent and not yet answered. */
  _onInFlight = new Map<number, number>();
  readonly #link = new LinkLifetime();

  constructor(coreId: string) {
    this.coreId = coreId;
  }

  connect(): void {
    if (this._persistTimer !== undefined) this.#save_mix();
    const attempt = this.#link.start();
    this._restorePending = true;
    this.#forget_positions();
    this.config.scanning = true;
    this.config.error = "";
    this._pflOffExplained = false;
    const args = this.#output_args();
    this.#queue(async () => {
      try {
        await invoke("desktop_connect", args);
      } catch (err) {
        if (!this.#link.is_current(attempt)) return;
        this.config.error = error_text(err);
        this.config.scanning = false;
      }
    });
  }

  disconnect(): void {
    this.#link.stop();
    this.#queue(async () => {
      await send_logged("desktop_disconnect", { coreId: this.coreId });
    });
    this.config.connected = false;
    this.config.scanning = false;
    this.config.error = "";
    this.config.pfl = idle_pfl();
    this._announced = "";
    this.#forget_positions();
    this.#set_idle();
  }

  /** The outputs store has changed: reconfigure, restart, or retry a session that failed on them. */
  applyOutputs(devicesChanged: boolean, blockChanged = false): void {
    if (this.config.connected || this.config.scanning) {
      if (blockChanged) {
        // The core applies a new block size only to streams it opens.
        this.disconnect();
        this.connect();
        return;
      }
      const args = this.#output_args();
      this.#queue(async () => {
        await send_logged("desktop_set_outputs", args);
      });
      return;
    }
    const { error } = this.config;
    if ((devicesChanged || blockChanged) && error !== "" && error !== "busy") this.connect();
  }

  // While not connected the records are idle: a touch then neither reaches the mixer nor the
  // stored mix, so a lost device never overwrites the mix it will get back.
  #live(id: number): [number, DesktopFader] | undefined {
    if (!this.config.connected) return undefined;
    const position = this._pos.get(id);
    const record = position === undefined ? undefined : this._byPos[position];
    return position === undefined || !record ? undefined : [position, record];
  }

  setFader(id: number, db: number): void {
    const live = this.#live(id);
    if (!live) return;
    const [position, record] = live;
    record.fader = desktop_shown_level(db);
    this.#send_fader(position, desktop_outgoing_level(db));
    this.#save_soon();
  }

  setOn(id: number, on: boolean): void {
    const live = this.#live(id);
    if (!live) return;
    live[1].on = on;
    this.#send_on(live[0], on);
    this.#save_soon();
  }

  setPfl(id: number, pfl: boolean): void {
    const live = this.#live(id);
    if (!live) return;
    live[1].pfl1 = pfl;
    this.#send({ type: "setPfl", ch: live[0], value: pfl });
    if (pfl && this.config.pfl.route === "off" && !this._pflOffExplained) {
      this._pflOffExplained = true;
      push_toast(translate("desktop.pflOff"), "info", PROBLEM_TOAST_MS);
    }
  }

  /** Takes over one state event (the parsed "desktop:event" payload). */
  _applyState(state: Record<string, unknown>): void {
    if (this.#link.ignoring) return;
    const config = this.config;
    config.connected = state.connected === true;
    config.scanning = state.scanning === true;
    config.error = typeof state.error === "string" ? state.error : "";
    if (state.output !== undefined) config.output = read_output(state.output);
    config.pfl = config.connected && is_record(state.pfl) ? read_pfl(state.pfl) : idle_pfl();
    this.#announce();
    const channels = read_channels(state.faders);
    if (channels.length > 0) this.#take_channels(channels);
    else if (!config.connected) this.#set_idle();
  }

  /** Takes over one levels event: pair k belongs to the strip at position k. */
  _applyLevels(levels: unknown): void {
    if (this.#link.ignoring || !this.config.connected || !Array.isArray(levels)) return;
    for (let position = 0; position < levels.length; position++) {
      const meter = this._meters[position];
      const pair: unknown = levels[position];
      if (!meter || !Array.isArray(pair)) continue;
      const [left, right] = pair as unknown[];
      if (typeof left === "number" && typeof right === "number") meter.input = [left, right];
    }
    levels_moved();
  }

  #take_channels(channels: DesktopChannel[]): void {
    const restoring = this._restorePending;
    this._restorePending = false;
    const mix = restoring ? read_mix(get_settings().desktopMix) : {};
    const ids = this.#assign_ids(channels);
    this._pos = new Map(ids.map((id, i) => [id, channels[i]!.id]));
    const same =
      this.faders.length === channels.length && this.faders.every((record, i) => record.id === ids[i]);
    if (!restoring && same) {
      this.faders.forEach((record, i) => {
        const position = channels[i]!.id;
        update_record(record, channels[i]!, this._faderBusy.has(position), this._onInFlight.has(position));
      });
    } else {
      this.faders = channels.map((channel, i) => {
        const stored = restoring ? mix_entry(mix, desktop_strip_key(channel)) : undefined;
        if (!stored) return new_record(ids[i]!, channel, channel.fader, channel.on);
        const fader = stored.fader ?? channel.fader;
        const on = stored.on ?? channel.on;
        this.#send_fader(channel.id, desktop_outgoing_level(fader));
        this.#send_on(channel.id, on);
        return new_record(ids[i]!, channel, fader, on);
      });
    }
    this._byPos = [];
    this._meters = [];
    channels.forEach((channel, i) => {
      const record = this.faders[i];
      this._byPos[channel.id] = record;
      this._meters[channel.id] = record?.meter;
    });
    bind_first_channels(this.bindings, this.faders);
  }

  #assign_ids(channels: DesktopChannel[]): number[] {
    const { ids, stored, changed } = assign_ids(channels.map(desktop_strip_key), get_settings().desktopIds);
    if (changed) merge_settings({ desktopIds: stored });
    return ids;
  }

  #announce(): void {
    const { connected, error, pfl } = this.config;
    let key: string;
    let text = "";
    const problem = connected ? pfl_route_text(pfl) : "";
    if (!connected && error === "pgm-missing") {
      key = `pgm-missing:${DesktopOutputsStore.pgm}`;
      text = desktop_error_text(error);
    } else if (problem) {
      key = `pfl-${pfl.route}:${pfl.name}`;
      text = problem;
    } else if (!connected) {
      return;
    } else {
      key = "";
    }
    if (key !== "" && key !== this._announced) push_toast(text, "error", PROBLEM_TOAST_MS);
    this._announced = key;
  }

  #set_idle(): void {
    if (this._persistTimer !== undefined) this.#save_mix();
    for (const record of this.faders) {
      record.fader = -Infinity;
      record.on = false;
      record.pfl1 = false;
      record.meter.input = silent_pair();
    }
    levels_moved();
  }

  #forget_positions(): void {
    this._pos = new Map();
    this._byPos = [];
    this._meters = [];
  }

  #save_soon(): void {
    clearTimeout(this._persistTimer);
    this._persistTimer = setTimeout(() => this.#save_mix(), MIX_SAVE_DELAY_MS);
    note_pending_save(this.#mix_keys);
  }

  #save_mix(): void {
    make_pending_save(this.#mix_keys);
  }

  /** At most one fader command per position in flight; the newest waiting level goes next. */
  #send_fader(position: number, level: number): void {
    if (this._faderBusy.has(position)) {
      this._faderNext.set(position, level);
      return;
    }
    this._faderBusy.add(position);
    const text = console_command_text({ type: "setFader", ch: position, value: level });
    void send_logged("desktop_send", { coreId: this.coreId, text: text ?? "" }).finally(() => {
      this._faderBusy.delete(position);
      const next = this._faderNext.get(position);
      if (next === undefined) return;
      this._faderNext.delete(position);
      this.#send_fader(position, next);
    });
  }

  #send_on(position: number, on: boolean): void {
    this._onInFlight.set(position, (this._onInFlight.get(position) ?? 0) + 1);
    const text = console_command_text({ type: "setOn", ch: position, value: on });
    void send_logged("desktop_send", { coreId: this.coreId, text: text ?? "" }).finally(() => {
      const left = (this._onInFlight.get(position) ?? 1) - 1;
      if (left > 0) this._onInFlight.set(position, left);
      else this._onInFlight.delete(position);
    });
  }

  #send(command: ConsoleCommand): void {
    const text = console_command_text(command);
    if (text !== undefined) void send_logged("desktop_send", { coreId: this.coreId, text });
  }

  /** The outputs store as it stands when a command is queued. */
  #output_args(): DesktopOutputArgs {
    const { pgm, pfl, pgmOnPfl, bufferFrames } = DesktopOutputsStore;
    return { coreId: this.coreId, pgm, pfl, pgmOnPfl, bufferFrames };
  }

  #queue(op: () => Promise<void>): void {
    this._ops = this._ops.then(op, op);
  }
}
