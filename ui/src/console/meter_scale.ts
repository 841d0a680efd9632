// Scales of the level meters. A bar meter is aligned to -18 dBFS: that level stands at three
// quarters of the height, level with a fader's 0 dB, so a channel at alignment level reads as unity.

import { db_to_position, scale_marks, TAPER_FLOOR_DB, UNITY_POSITION } from "./level_scale";

/** The alignment level in dBFS. */
export const ALIGNMENT_DBFS = -18;

/** The top of the amber range of a bar. */
export const AMBER_TOP = 0.875;

/** The bar scale: linear in dB from -40 (bottom) to 0 (unity), then +18 at the top. */
export function bar_position(level: number): number {
  if (!Number.isFinite(level) || level <= -40) return 0;
  if (level >= 0) return Math.min(1, UNITY_POSITION + (level / 18) * (1 - UNITY_POSITION));
  return UNITY_POSITION * (1 + level / 40);
}

/** The bar scale's value at a position. */
export function bar_level(position: number): number {
  if (position >= UNITY_POSITION) return ((position - UNITY_POSITION) / (1 - UNITY_POSITION)) * 18;
  return -40 * (1 - position / UNITY_POSITION);
}

/** Where a bar showing `dbfs` ends. */
export function meter_fill(dbfs: number): number {
  return bar_position(dbfs - ALIGNMENT_DBFS);
}

/** The green, amber and red lengths of a bar that ends at `position`. */
export function bar_zones(position: number): { green: number; amber: number; red: number } {
  const p = Math.min(1, Math.max(0, position));
  return {
    green: Math.min(p, UNITY_POSITION),
    amber: Math.max(0, Math.min(p, AMBER_TOP) - UNITY_POSITION),
    red: Math.max(0, p - AMBER_TOP),
  };
}

export interface MeterTick {
  position: number;
  label: string;
  major: boolean;
}

export interface TickOptions {
  aligned: boolean;
  faderMin: number;
  faderMax: number;
  height: number;
  inset: number;
}

const UNALIGNED_TICKS = [18, 9, 0, -10, -20, -30, -40];
const MIN_TICK_GAP_PX = 9;
const MIN_LABEL_GAP = 2;

function tick_label(value: number): string {
  return value > 0 ? `+${value}` : String(value);
}

/**
 * The meter's ticks, lowest first. Aligned ticks sit at the fader's scale marks so that they line
 * up with the fader beside the meter, labelled with the bar scale's value there; ticks that would
 * crowd the one below them (in pixels or in label) are left out.
 */
export function meter_ticks(options: TickOptions): MeterTick[] {
  const candidates = options.aligned
    ? scale_marks(options.faderMin, options.faderMax).map((mark) => {
        const position = db_to_position(Number.isFinite(mark) ? mark : TAPER_FLOOR_DB, options.faderMax);
        return { position, value: Math.round(bar_level(position)) + 0 };
      })
    : UNALIGNED_TICKS.map((value) => ({ position: bar_position(value), value }));
  candidates.sort((a, b) => a.position - b.position);
  const span = options.height - 2 * options.inset;
  const kept: { position: number; value: number }[] = [];
  for (const tick of candidates) {
    const last = kept.at(-1);
    if (
      last &&
      ((tick.position - last.position) * span < MIN_TICK_GAP_PX ||
        Math.abs(tick.value - last.value) < MIN_LABEL_GAP)
    ) {
      continue;
    }
    kept.push(tick);
  }
  return kept.map(({ position, value }) => ({ position, label: tick_label(value), major: value === 0 }));
}

/** The number of lit segments of a console strip's column: 3 dB each from -36 dBFS, 12 at most. */
export function segments_lit(dbfs: number): number {
  const lit = Math.floor((dbfs + 36) / 3);
  if (Number.isNaN(lit)) return 0;
  return Math.min(12, Math.max(0, lit));
}

export type SegmentTone = "clip" | "warm" | "low";

/** Segment k counts from 1 at the bottom to `segs` at the top, which is the clip segment. */
export function segment_tone(k: number, segs: number): SegmentTone {
  if (k === segs) return "clip";
  return k >= 8 ? "warm" : "low";
}

/** How many segments light for a `lit` value: rounded and kept within 0..segs. */
export function segments_to_light(lit: number, segs: number): number {
  const n = Math.round(lit);
  if (Number.isNaN(n)) return 0;
  return Math.min(segs, Math.max(0, n));
}

/** How far each zone (green, amber, red) of a bar is filled, from 0 (empty) to 1 (full). */
export function zone_scales(zones: { green: number; amber: number; red: number }): [number, number, number] {
  return [
    zones.green / UNITY_POSITION,
    zones.amber / (AMBER_TOP - UNITY_POSITION),
    zones.red / (1 - AMBER_TOP),
  ];
}
