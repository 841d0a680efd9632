// The desktop mixer's rules on the page side, as pure functions: how its state event reads, which
// key a strip is remembered under, the stable identifiers, the stored mix, and how rates and
// block durations are written.

/** What the mixer reports of its PGM output. */
export interface DesktopOutputStatus {
  name: string;
  rate: number;
  channels: number;
  block: number;
}

/** What the mixer reports of its PFL output; `route` is "" while no session reports one. */
export interface DesktopPflStatus extends DesktopOutputStatus {
  route: string;
  pgmOnPfl: boolean;
}

/** One fader object of a state event: `id` is the strip's position in the mixer. */
export interface DesktopChannel {
  id: number;
  label: string;
  fader: number;
  on: boolean;
  pfl: boolean;
  rate: number;
  channels: number;
  offline: boolean;
  master: boolean;
}

/** One stored mix entry. */
export interface MixEntry {
  fader: number;
  on: boolean;
}

/** Levels at or below this show as a fader fully down. */
export const SHOW_THRESHOLD_DB = -59.5;
/** The level the mixer keeps for a fader fully down; what leaves the page for a non-finite level. */
export const DESKTOP_FLOOR_DB = -60;
export const MIX_SAVE_DELAY_MS = 400;
export const PROBLEM_TOAST_MS = 8000;

export const idle_output = (): DesktopOutputStatus => ({ name: "", rate: 0, channels: 0, block: 0 });
export const idle_pfl = (): DesktopPflStatus => ({ ...idle_output(), route: "", pgmOnPfl: false });

type Fields = Record<string, unknown>;

export function is_record(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const count = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
const is_index = (value: unknown): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= 0;

export function read_output(value: unknown): DesktopOutputStatus {
  const v = is_record(value) ? value : {};
  return { name: text(v.name), rate: count(v.rate), channels: count(v.channels), block: count(v.block) };
}

export function read_pfl(value: unknown): DesktopPflStatus {
  const v = is_record(value) ? value : {};
  return { ...read_output(v), route: text(v.route), pgmOnPfl: v.pgmOnPfl === true };
}

/** The state's fader objects that carry a position; the rest are left out. */
export function read_channels(value: unknown): DesktopChannel[] {
  if (!Array.isArray(value)) return [];
  return value.filter(is_record).flatMap((v) => {
    if (!is_index(v.id)) return [];
    return [
      {
        id: v.id,
        label: text(v.label),
        fader: typeof v.fader === "number" ? v.fader : DESKTOP_FLOOR_DB,
        on: v.on === true,
        pfl: v.pfl === true,
        rate: count(v.rate),
        channels: count(v.channels),
        offline: v.offline === true,
        master: v.master === true,
      },
    ];
  });
}

/** How a level shows on a desktop strip. */
export function desktop_shown_level(db: number): number {
  return !Number.isFinite(db) || db <= SHOW_THRESHOLD_DB ? -Infinity : db;
}

/** A fader level as it leaves for the mixer. */
export function desktop_outgoing_level(db: number): number {
  return Number.isFinite(db) ? db : DESKTOP_FLOOR_DB;
}

/** The key a strip is remembered under: it follows the device, not the strip's position. */
export function desktop_strip_key(channel: { master: boolean; label: string }): string {
  return channel.master ? ":master" : `in:${channel.label}`;
}

/**
 * Stable identifiers for a channel list, by strip key: a key keeps its stored identifier unless it
 * has none (or not an integer from 0) or an earlier channel of the list holds it already; those get
 * new ones above every stored identifier. `stored` is returned with the new ones added.
 */
export function assign_ids(
  keys: readonly string[],
  stored_ids: unknown,
): { ids: number[]; stored: Fields; changed: boolean } {
  const stored: Fields = is_record(stored_ids) ? { ...stored_ids } : {};
  let next =
    1 +
    Object.values(stored)
      .filter(is_index)
      .reduce((a, b) => Math.max(a, b), -1);
  const used = new Set<number>();
  let changed = false;
  const ids = keys.map((key) => {
    const value = Object.hasOwn(stored, key) ? stored[key] : undefined;
    if (is_index(value) && !used.has(value)) {
      used.add(value);
      return value;
    }
    const id = next++;
    stored[key] = id;
    used.add(id);
    changed = true;
    return id;
  });
  return { ids, stored, changed };
}

/** The stored mix, or an empty one when the settings hold none. */
export function read_mix(value: unknown): Fields {
  return is_record(value) ? { ...value } : {};
}

/** The stored entry of a key, each field only when it has its kind. */
export function mix_entry(mix: Fields, key: string): Partial<MixEntry> | undefined {
  const entry = Object.hasOwn(mix, key) ? mix[key] : undefined;
  if (!is_record(entry)) return undefined;
  const out: Partial<MixEntry> = {};
  if (typeof entry.fader === "number" && Number.isFinite(entry.fader)) out.fader = entry.fader;
  if (typeof entry.on === "boolean") out.on = entry.on;
  return out;
}

/** A value with at most one decimal and no trailing zero. */
export function one_decimal(value: number): string {
  return String(Math.round(value * 10) / 10);
}

/** A sample rate in kHz: 48000 reads "48 kHz", 44100 "44.1 kHz". */
export function rate_khz(rate: number): string {
  return `${one_decimal(rate / 1000)} kHz`;
}

/** How long a block of `frames` lasts at `rate`, e.g. "10 ms" for 480 frames at 48 kHz. */
export function block_ms(frames: number, rate: number): string {
  return `${one_decimal((frames * 1000) / rate)} ms`;
}
