// The one fader taper every on-screen fader uses, its inverse, and the scale marks beside it.
// Levels are decibels; negative infinity is a fader that is fully down.

/** 0 dB sits at three quarters of the travel, whatever the range. */
export const UNITY_POSITION = 0.75;

export const SCALE_MARKS: readonly number[] = [-Infinity, -60, -36, -24, -18, -12, -9, -6, -3, 0, 3, 6, 10];

export const MAJOR_MARKS: ReadonlySet<number> = new Set([-Infinity, -24, -12, -6, 0, 6]);

/** Below this level the taper gives the very bottom of the travel. */
export const TAPER_FLOOR_DB = -80;

/** Below this position the inverse taper gives negative infinity. */
export const POSITION_FLOOR = 0.003;

/** dB to a travel position from 0 (bottom) to 1 (top); `top` is the fader's top in dB. */
export function db_to_position(db: number, top: number): number {
  if (!Number.isFinite(db) || db <= TAPER_FLOOR_DB) return 0;
  if (db >= 0) return Math.min(1, UNITY_POSITION + (db / (top === 0 ? 1 : top)) * (1 - UNITY_POSITION));
  return Math.max(0, UNITY_POSITION * 10 ** (db / 40));
}

/** A travel position back to dB; the bottom of the travel is negative infinity. */
export function position_to_db(position: number, top: number): number {
  if (!(position >= POSITION_FLOOR)) return -Infinity;
  if (position >= UNITY_POSITION) {
    return Math.min(top, ((position - UNITY_POSITION) / (1 - UNITY_POSITION)) * top);
  }
  return 40 * Math.log10(position / UNITY_POSITION);
}

/** The marks to show for a fader range: the finite ones within half a dB of it, and −∞ for deep ranges. */
export function scale_marks(min: number, max: number): number[] {
  return SCALE_MARKS.filter((mark) =>
    Number.isFinite(mark) ? mark >= min - 0.5 && mark <= max + 0.5 : min < -50,
  );
}

export const MINUS_INFINITY_TEXT = "\u2212\u221e";

/** A scale mark's label: "+6", "0", "-12", "−∞". */
export function mark_label(mark: number): string {
  if (!Number.isFinite(mark)) return MINUS_INFINITY_TEXT;
  return mark > 0 ? `+${mark}` : String(mark);
}

/** The read-out under a fader: whole dB, halves upwards, "+" from 0 dB on; so -0.5 reads "0 dB". */
export function level_text(db: number): string {
  if (!Number.isFinite(db)) return `${MINUS_INFINITY_TEXT} dB`;
  const whole = Math.round(db) + 0;
  return `${db >= 0 ? "+" : ""}${whole} dB`;
}

function decimals_of(step: number): number {
  const text = String(step);
  const dot = text.indexOf(".");
  return dot < 0 ? 0 : Math.min(10, text.length - dot - 1);
}

/**
 * The level a fader takes for a candidate: the nearest multiple of `step` within min..max, or
 * negative infinity for anything that is not finite (never clamped up to the bottom).
 */
export function snap_level(candidate: number, min: number, max: number, step: number): number {
  if (!Number.isFinite(candidate)) return -Infinity;
  const stepped =
    step > 0 ? Number((Math.round(candidate / step) * step).toFixed(decimals_of(step))) : candidate;
  return Math.min(max, Math.max(min, stepped)) + 0;
}
