// The drawing of one segment column on a canvas, apart from the component that lays the column out.
// The column is measured in whole device pixels, as the page places boxes; a draw touches only the
// segments that turned on or off since the last one, unless the column moved, was measured anew or
// has other colours, when it clears what it drew and draws every segment again.

import { segment_tone, type SegmentTone } from "./meter_scale";

export type Palette = Record<SegmentTone | "off", string>;

/** A box in CSS pixels, as getBoundingClientRect gives it. */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Where a column lies on a canvas that it shares with others of its row. */
export interface SharedPlace {
  /** The shared canvas's own box. */
  origin: Box;
  /** The opacity of what the column lies in (a dimmed strip). */
  opacity: number;
}

/** The part of the 2D context the painter draws with. */
export type PaintContext = Pick<
  CanvasRenderingContext2D,
  "globalAlpha" | "fillStyle" | "clearRect" | "beginPath" | "roundRect" | "fill"
>;

interface Area {
  left: number;
  top: number;
  width: number;
  height: number;
}

export class SegmentPainter {
  /** The segments' rectangles relative to the column, top first; empty until measured. */
  #boxes: { top: number; height: number }[] = [];
  #width = 0;
  #ratio = 1;
  /** The column's place on the canvas in device pixels. */
  #left = 0;
  #top = 0;
  #opacity = 1;
  /** The rectangle it last drew. */
  #drawn: Area | undefined;
  /** How many segments the pixels at `drawn` show lit; unknown after a new measure or theme. */
  #painted: number | undefined;
  /** The colours of the current theme, read once per theme rather than at every draw. */
  #palette: Palette | undefined;

  /**
   * Takes the column's layout: its box, its segments' boxes top first, the device pixel ratio, and
   * its place when it draws on a shared canvas. Returns the size in device pixels that a canvas of
   * the column's own must have.
   */
  measure(
    column: Box,
    segments: readonly Box[],
    ratio: number,
    shared?: SharedPlace,
  ): { width: number; height: number } {
    this.#painted = undefined;
    this.#ratio = ratio;
    this.#boxes = segments.map((box) => {
      const top = Math.round((box.top - column.top) * ratio);
      return { top, height: Math.round((box.bottom - column.top) * ratio) - top };
    });
    this.#width = Math.round((column.right - column.left) * ratio);
    if (shared) {
      // Whole device pixels, as the page places boxes: the column's edges rounded, not its width.
      this.#left = Math.round(column.left * ratio) - Math.round(shared.origin.left * ratio);
      this.#top = Math.round(column.top * ratio) - Math.round(shared.origin.top * ratio);
      this.#width = Math.round(column.right * ratio) - Math.round(column.left * ratio);
      this.#opacity = shared.opacity;
    }
    return { width: this.#width, height: Math.round((column.bottom - column.top) * ratio) };
  }

  /** Another theme: the colours are read again and every segment drawn at the next paint. */
  forget_colours(): void {
    this.#palette = undefined;
    this.#painted = undefined;
  }

  /** The shared canvas was cleared under the column: nothing of what it drew is left to clear. */
  forget_drawn(): void {
    this.#drawn = undefined;
  }

  /** Shows `count` segments lit, counted from the bottom; `palette` is asked only once per theme. */
  paint(context: PaintContext, count: number, palette: () => Palette): void {
    const colours = (this.#palette ??= palette());
    const last = this.#boxes.at(-1);
    const height = last ? last.top + last.height : 0;
    const place = { left: this.#left, top: this.#top, width: this.#width, height };
    const drawn = this.#drawn;
    const painted = this.#painted;
    const in_place =
      painted !== undefined &&
      drawn !== undefined &&
      drawn.left === place.left &&
      drawn.top === place.top &&
      drawn.width === place.width &&
      drawn.height === place.height;
    context.globalAlpha = this.#opacity;
    if (in_place) {
      // Segments do not overlap: only those that turned on or off are cleared and drawn again.
      for (let k = Math.min(count, painted) + 1; k <= Math.max(count, painted); k++) {
        const box = this.#boxes[this.#boxes.length - k]!;
        context.clearRect(place.left, place.top + box.top, place.width, box.height);
        this.#fill(context, colours, k, count);
      }
    } else {
      if (drawn) context.clearRect(drawn.left, drawn.top, drawn.width, drawn.height);
      context.clearRect(place.left, place.top, place.width, place.height);
      this.#drawn = place;
      for (let k = this.#boxes.length; k >= 1; k--) this.#fill(context, colours, k, count);
    }
    this.#painted = count;
    context.globalAlpha = 1;
  }

  /** Takes the column's pixels off a shared canvas when it goes away. */
  erase(context: PaintContext | null | undefined): void {
    const drawn = this.#drawn;
    if (drawn) context?.clearRect(drawn.left, drawn.top, drawn.width, drawn.height);
    this.#drawn = undefined;
    this.#painted = undefined;
  }

  #fill(context: PaintContext, colours: Palette, k: number, count: number): void {
    const box = this.#boxes[this.#boxes.length - k]!;
    context.fillStyle = colours[k <= count ? segment_tone(k, this.#boxes.length) : "off"];
    context.beginPath();
    context.roundRect(this.#left, this.#top + box.top, this.#width, box.height, this.#ratio);
    context.fill();
  }
}
