// The DHD WebSocket API as the DHD adapter speaks it: the texts it sends, and how it reads the DHD
// core's replies, pushes and fader objects. Pure functions.

import { MeterLevels, type ConsoleFader, type MeterPair } from "../console/console_adapter";

export const FADERS_PATH = "/audio/mixers/0/faders/";
export const RANGE_PATH = "/range/audio/mixers/0/faders/0/fader";
export const UPTIME_PATH = "/general/_uptime";

export type SetField = "fader" | "on" | "pfl1";

export const set_path = (id: number, field: SetField) => `${FADERS_PATH}${id}/${field}`;

// Each text is the compact JSON of its object, keys in this order.
export const auth_text = (msgID: number, token: string) => JSON.stringify({ msgID, method: "auth", token });
export const get_text = (msgID: number, path: string) => JSON.stringify({ msgID, method: "get", path });
export const subscribe_text = (msgID: number, path: string) =>
  JSON.stringify({ msgID, method: "subscribe", path });
export const set_text = (msgID: number, path: string, payload: number | boolean) =>
  JSON.stringify({ msgID, method: "set", path, payload });

type Json = Record<string, unknown>;

export const is_object = (value: unknown): value is Json =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const SUCCESS_VALUES: readonly unknown[] = [true, "true", "True", "1", 1];

/** A reply succeeded only with one of these `success` values; a missing one is a failure. */
export function reply_succeeded(reply: Json): boolean {
  return SUCCESS_VALUES.includes(reply.success);
}

function as_code(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value === "string" && value.trim() !== "") {
    const number = Number(value);
    return Number.isFinite(number) ? number : undefined;
  }
  return undefined;
}

/** The error code of a failed reply: its `code`, else the `code` inside `error`, else `error` itself. */
export function error_code(reply: Json): number | undefined {
  const inner = is_object(reply.error) ? reply.error.code : reply.error;
  return as_code(reply.code) ?? as_code(inner);
}

const ERROR_TEXTS: Readonly<Record<number, string>> = {
  1280: "DHD: token required",
  1281: "DHD: invalid token",
  1290: "DHD: max connections exceeded on device",
};

export function error_text(code: number | undefined, msgId: number): string {
  return (code !== undefined ? ERROR_TEXTS[code] : undefined) ?? `DHD error (msgID=${msgId})`;
}

/** The number a fader-list key stands for (leading white space, a sign and digits), or undefined. */
export function key_number(key: string): number | undefined {
  return /^\s*[+-]?\d/.test(key) ? Number.parseInt(key, 10) : undefined;
}

/** The fader list a reply's or push's payload carries, if any. */
export function extract_fader_list(payload: unknown): Json | undefined {
  if (!is_object(payload)) return undefined;
  const audio = payload.audio;
  if (is_object(audio) && typeof audio.mixers === "object" && audio.mixers !== null) {
    const mixers = audio.mixers as Json | unknown[];
    const mixer = Array.isArray(mixers) ? mixers[0] : (mixers["0"] ?? Object.values(mixers)[0]);
    const faders = is_object(mixer) ? mixer.faders : undefined;
    return typeof faders === "object" && faders !== null ? (faders as Json) : undefined;
  }
  const subtree = Object.entries(payload).some(
    ([key, value]) => key_number(key) !== undefined && is_object(value),
  );
  return subtree ? payload : undefined;
}

/** The fader objects of a list, by id, skipping keys that are no number and values that are no object. */
export function fader_entries(list: Json): [number, Json][] {
  const entries: [number, Json][] = [];
  for (const [key, value] of Object.entries(list)) {
    const id = key_number(key);
    if (id !== undefined && is_object(value)) entries.push([id, value]);
  }
  return entries;
}

const text_or_empty = (value: unknown) => (typeof value === "string" ? value : "");

function as_switch(value: unknown): boolean | undefined {
  if (typeof value === "boolean") return value;
  if (typeof value === "number") return value !== 0;
  return undefined;
}

function as_pair(value: unknown): MeterPair | undefined {
  if (!Array.isArray(value) || value.length < 2) return undefined;
  const [left, right] = value as unknown[];
  return typeof left === "number" && typeof right === "number" ? [left, right] : undefined;
}

function meter_pair(fader: Json, key: "_input" | "_afl"): MeterPair | undefined {
  return is_object(fader.meter) ? as_pair(fader.meter[key]) : undefined;
}

/** A `ConsoleFader` from a DHD fader object. */
export function build_fader(id: number, fader: Json): ConsoleFader {
  return {
    id,
    label: text_or_empty(fader.label) || text_or_empty(fader._defaultlabel) || `Ch ${id + 1}`,
    fader: typeof fader.fader === "number" ? fader.fader : 0,
    on: as_switch(fader.on) ?? false,
    pfl1: as_switch(fader.pfl1) ?? false,
    pfl2: as_switch(fader.pfl2) ?? false,
    solo: as_switch(fader.solo) ?? false,
    meter: new MeterLevels(meter_pair(fader, "_input"), meter_pair(fader, "_afl")),
  };
}

/** Every fader of a list, sorted by id. */
export function snapshot_faders(list: Json): ConsoleFader[] {
  return fader_entries(list)
    .map(([id, fader]) => build_fader(id, fader))
    .sort((a, b) => a.id - b.id);
}

/**
 * Lays a pushed fader object over a record: each of label, fader, on, pfl1, pfl2 and solo that the
 * push carries (with a value of its kind), and the meter's input pair. The AFL pair is not pushed.
 * The meters learn of new levels from the caller (`levels_moved`), once per push.
 */
export function patch_fader(record: ConsoleFader, pushed: Json): void {
  if (typeof pushed.label === "string") record.label = pushed.label;
  if (typeof pushed.fader === "number") record.fader = pushed.fader;
  for (const key of ["on", "pfl1", "pfl2", "solo"] as const) {
    const value = as_switch(pushed[key]);
    if (value !== undefined) record[key] = value;
  }
  const input = meter_pair(pushed, "_input");
  if (input) record.meter.input = input;
}
