// The console view's rules on strip count, bindings, order and levels, as pure functions.

export const STRIP_SLOTS = 24;
export const DEFAULT_STRIP_COUNT = 8;
/** Room the header, source list, buttons and read-outs take above and below the faders. */
export const STRIP_CHROME_PX = 196;
export const MIN_FADER_HEIGHT = 100;
export const UNMEASURED_BODY_HEIGHT = 400;
/** What the console receives for a fader that is fully down. */
export const SILENT_DB = -160;
/** Console levels at or below this show as a fader fully down. */
export const FADER_FLOOR_DB = -100;

/** A stored strip count when it is a number that rounds to 1..24; anything else counts as none. */
export function stored_strip_count(value: unknown): number | undefined {
  if (typeof value !== "number" || !Number.isFinite(value)) return undefined;
  const count = Math.round(value);
  return count >= 1 && count <= STRIP_SLOTS ? count : undefined;
}

export function fader_height(body_height: number): number {
  return Math.max(MIN_FADER_HEIGHT, body_height - STRIP_CHROME_PX);
}

/** How a console's fader value shows on a strip. */
export function shown_level(console_db: number): number {
  return Number.isNaN(console_db) || console_db <= FADER_FLOOR_DB ? -Infinity : console_db;
}

/** A level as it leaves the page: never a non-number. */
export function outgoing_level(db: number): number {
  return Number.isFinite(db) ? db : SILENT_DB;
}

/** "Reset Layout": the console's own order, slots beyond its channels empty. */
export function console_order(ids: readonly number[]): number[] {
  return Array.from({ length: STRIP_SLOTS }, (_, i) => ids[i] ?? -1);
}

/**
 * Moves entry `from` so that it lands immediately before the entry that was at `to`: at `to`
 * when moving left, at `to` − 1 when moving right. Equal indexes change nothing.
 */
export function move_entry<T>(list: readonly T[], from: number, to: number): T[] {
  const out = [...list];
  if (from === to || from < 0 || from >= list.length || to < 0 || to >= list.length) return out;
  const [moved] = out.splice(from, 1);
  out.splice(from < to ? to - 1 : to, 0, moved as T);
  return out;
}

export interface RowSnapshot {
  strips: readonly { left: number; right: number }[];
  top: number;
  bottom: number;
  scroll: number;
}

/** The strip under the pointer during a reorder drag, allowing for the row's scrolling since the snapshot. */
export function strip_under(
  x: number,
  y: number,
  snapshot: RowSnapshot,
  scroll_now: number,
): number | undefined {
  if (y < snapshot.top || y > snapshot.bottom) return undefined;
  const shifted = x + (scroll_now - snapshot.scroll);
  const index = snapshot.strips.findIndex((strip) => shifted >= strip.left && shifted <= strip.right);
  return index < 0 ? undefined : index;
}

/** A reorder drag starts once the pointer is 4 pixels from where it was pressed. */
export function drag_started(dx: number, dy: number): boolean {
  return dx * dx + dy * dy >= 16;
}
