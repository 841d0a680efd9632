// What the eight-strip view shows of the model: fader positions as levels through the one fader
// taper (top +10 dB over 0 to 16383), meter steps as levels, and strip names from the LCD.

import { db_to_position, position_to_db } from "../console/level_scale";
import { fit_row } from "./mackie";
import { FADER_TOP } from "./mcu_model.svelte";

export const FADER_TOP_DB = 10;

/** A 14-bit fader position as the level shown, to 0.1 dB; the bottom of the travel is −∞. */
export function position_to_level(position: number): number {
  const t = Math.min(1, Math.max(0, position / FADER_TOP));
  const db = position_to_db(t, FADER_TOP_DB);
  if (!Number.isFinite(db)) return -Infinity;
  return Math.round(db * 10) / 10 + 0;
}

/** A level as the 14-bit fader position sent to the workstation. */
export function level_to_position(db: number): number {
  return Math.round(db_to_position(db, FADER_TOP_DB) * FADER_TOP);
}

/** The level drawn on the bar meter for each meter step 0 to 12. */
export const METER_STEP_LEVELS: readonly number[] = [
  -160, -60, -50, -40, -30, -20, -14, -10, -8, -6, -4, -2, 0,
];

export function meter_step_level(step: number): number {
  const index = Math.min(METER_STEP_LEVELS.length - 1, Math.max(0, Math.round(step)));
  return METER_STEP_LEVELS[Number.isFinite(index) ? index : 0]!;
}

/** Strip i's name: its seven characters of the upper LCD row, trimmed; "—" when blank. */
export function strip_label(lcdLine1: string, strip: number): string {
  const name = fit_row(lcdLine1)
    .slice(7 * strip, 7 * strip + 7)
    .trim();
  return name === "" ? "—" : name;
}
