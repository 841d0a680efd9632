// Geometry of the on-screen fader, in pixels: a 36 × 28 cap on a 4-pixel track.

export const CAP_WIDTH = 36;
export const CAP_HEIGHT = 28;
/** The travel starts this far below the top of the fader body. */
export const TRAVEL_TOP = CAP_HEIGHT / 2;
export const TRACK_OFFSET = 16;
export const TRACK_WIDTH = 4;
export const UNITY_TICK_WIDTH = 10;
export const SCALE_COLUMN = 28;
export const SCALE_LABEL_COLUMN = 26;
export const MAJOR_TICK = 8;
export const MINOR_TICK = 5;
export const LABEL_GAP = 5;

export type ScaleSide = "left" | "right";

export interface FaderLayout {
  width: number;
  /** Left edge of the cap (and so of the track's column). */
  cap_left: number;
  travel: number;
}

export function fader_layout(height: number, show_scale: boolean, side: ScaleSide): FaderLayout {
  return {
    width: show_scale ? 72 : 40,
    cap_left: show_scale && side === "left" ? SCALE_COLUMN : 0,
    travel: Math.max(1, height - CAP_HEIGHT),
  };
}

/** The vertical centre of the cap for a travel position, from the top of the fader body. */
export function position_y(position: number, travel: number): number {
  return TRAVEL_TOP + (1 - position) * travel;
}
