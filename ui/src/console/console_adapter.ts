// The one shape of every console adapter (DHD, Ember+, desktop) and its records. The console view
// and the surface page know only this shape. Adapters keep these records in reactive state, so a
// change to any field redraws what shows it; only the meter levels are plain values that the
// meters read once per display frame (see `MeterLevels`).

import { levels_moved } from "./meter_frames";
import { SILENT_DB, STRIP_SLOTS } from "./strip_rules";

export const DEFAULT_FADER_MIN = -60;
export const DEFAULT_FADER_MAX = 10;

/** The adapter's status. */
export interface ConsoleConfig {
  /** The address typed on the surface page: a host, optionally ":" and a port. */
  host: string;
  /** DHD access token (only the DHD adapter uses it). Never shown, logged or put into an event. */
  token: string;
  connected: boolean;
  /** The link stands or is being set up, and the channel list is not complete yet. */
  scanning: boolean;
  /** A failure for the status line, shown even while the link stands; "" when there is nothing to report. */
  error: string;
  faderMin: number;
  faderMax: number;
}

/** A [left, right] pair of levels in dBFS; -160 is silence. */
export type MeterPair = [number, number];

/** One channel of the console. */
export interface ConsoleFader {
  /** The console's id of the channel: DHD fader number, Ember+ channel index, desktop strip id. */
  id: number;
  label: string;
  /** Level in dB; -Infinity for a fader fully down or a channel in the idle state. */
  fader: number;
  on: boolean;
  pfl1: boolean;
  /** Second PFL bus: kept, never shown. */
  pfl2: boolean;
  /** Kept, never shown. */
  solo: boolean;
  meter: MeterLevels;
  /** False when the console reports the switch read-only; absent counts as writable. */
  onWritable?: boolean;
  pflWritable?: boolean;
}

/** Exactly 24 fader ids, one per on-screen strip slot from the left; -1 for a slot without a source. */
export type StripBindings = number[];

export interface ConsoleAdapter {
  readonly coreId: string;
  config: ConsoleConfig;
  /** In the console's order. */
  faders: ConsoleFader[];
  bindings: StripBindings;
  /** Starts or restarts the link; never fails towards the caller (failures end in `config.error`). */
  connect(): void;
  /** Stops the link; channels and bindings stay, every channel goes idle. */
  disconnect(): void;
  setFader(id: number, db: number): void;
  setOn(id: number, on: boolean): void;
  setPfl(id: number, pfl: boolean): void;
}

export function new_console_config(): ConsoleConfig {
  return {
    host: "",
    token: "",
    connected: false,
    scanning: false,
    error: "",
    faderMin: DEFAULT_FADER_MIN,
    faderMax: DEFAULT_FADER_MAX,
  };
}

export function new_bindings(): StripBindings {
  return Array.from({ length: STRIP_SLOTS }, () => -1);
}

export const silent_pair = (): MeterPair => [SILENT_DB, SILENT_DB];

/**
 * A channel's meter levels. Levels arrive up to a hundred times a second for every channel, far
 * more often than the display shows them, so they are no reactive state: being a class, reactive
 * state leaves an instance as it is. Whoever writes levels calls `levels_moved()` once, and the
 * meters read them at the next display frame.
 */
export class MeterLevels {
  input: MeterPair;
  afl: MeterPair;

  constructor(input: MeterPair = silent_pair(), afl: MeterPair = silent_pair()) {
    this.input = input;
    this.afl = afl;
  }
}

/** Puts a channel into the idle state (the link stopped or was lost); its id and label stay. */
export function make_idle(fader: ConsoleFader): void {
  fader.fader = -Infinity;
  fader.on = false;
  fader.pfl1 = false;
  fader.pfl2 = false;
  fader.solo = false;
  fader.meter.input = silent_pair();
  fader.meter.afl = silent_pair();
  levels_moved();
}

/**
 * Once a complete channel list has been taken over: when no slot is bound yet, the first 24
 * channels go to slots 0 to 23 (the rest stay -1). Bindings the user made are left alone.
 */
export function bind_first_channels(bindings: StripBindings, faders: readonly ConsoleFader[]): void {
  if (bindings.some((id) => id !== -1)) return;
  for (let slot = 0; slot < bindings.length; slot++) bindings[slot] = faders[slot]?.id ?? -1;
}
