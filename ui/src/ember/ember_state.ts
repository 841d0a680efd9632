// The Ember+ state report, as the core sends it in every "ember:event": the whole console, never a
// difference. Pure helpers that read a report's channels into console records.

import { MeterLevels, type ConsoleFader } from "../console/console_adapter";

/** One channel of a report, as far as the page uses it. */
export interface ReportedChannel {
  id: number;
  label: string;
  fader: number;
  on: boolean;
  pfl: boolean;
  onWritable: boolean;
  pflWritable: boolean;
}

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * The report's channels in its order; an entry that is no object or has no integer `id` is left
 * out. A missing fader level reads as fully down, a missing switch as off, and a switch counts as
 * writable unless the report says false.
 */
export function reported_channels(faders: unknown): ReportedChannel[] {
  if (!Array.isArray(faders)) return [];
  return faders.flatMap((entry: unknown) => {
    if (!is_record(entry) || !Number.isInteger(entry.id)) return [];
    return [
      {
        id: entry.id as number,
        label: typeof entry.label === "string" ? entry.label : "",
        fader: typeof entry.fader === "number" ? entry.fader : -Infinity,
        on: entry.on === true,
        pfl: entry.pfl === true,
        onWritable: entry.onWritable !== false,
        pflWritable: entry.pflWritable !== false,
      },
    ];
  });
}

/**
 * The fader range of the first reported channel whose `faderMin` and `faderMax` are finite numbers
 * with the minimum below the maximum; undefined when no channel has one.
 */
export function reported_range(faders: unknown): { min: number; max: number } | undefined {
  if (!Array.isArray(faders)) return undefined;
  for (const entry of faders as unknown[]) {
    if (!is_record(entry)) continue;
    const { faderMin: min, faderMax: max } = entry;
    if (
      typeof min === "number" &&
      typeof max === "number" &&
      Number.isFinite(min) &&
      Number.isFinite(max) &&
      min < max
    )
      return { min, max };
  }
  return undefined;
}

/** Whether the local list holds exactly the reported channels, by id and position. */
export function same_channels(local: readonly ConsoleFader[], reported: readonly ReportedChannel[]): boolean {
  return local.length === reported.length && local.every((fader, i) => fader.id === reported[i]!.id);
}

/** A new console record for a reported channel (Ember+ consoles have no meters). */
export function new_record(channel: ReportedChannel): ConsoleFader {
  return {
    id: channel.id,
    label: channel.label,
    fader: channel.fader,
    on: channel.on,
    pfl1: channel.pfl,
    pfl2: false,
    solo: false,
    meter: new MeterLevels(),
    onWritable: channel.onWritable,
    pflWritable: channel.pflWritable,
  };
}

/** Brings a record up to a report of the same channel, assigning only the fields that differ. */
export function update_record(record: ConsoleFader, channel: ReportedChannel): void {
  if (record.label !== channel.label) record.label = channel.label;
  if (record.fader !== channel.fader) record.fader = channel.fader;
  if (record.on !== channel.on) record.on = channel.on;
  if (record.pfl1 !== channel.pfl) record.pfl1 = channel.pfl;
  if (record.pflWritable !== channel.pflWritable) record.pflWritable = channel.pflWritable;
  if (record.onWritable !== channel.onWritable) record.onWritable = channel.onWritable;
}
