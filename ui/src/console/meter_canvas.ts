// One canvas for every segment column of a strip row. Each canvas of its own is a layer the
// browser hands over to its compositor at every frame it changes, so a row of 48 columns cost
// 48 layers a frame; on one canvas the row costs one. The whole canvas is handed over at each
// frame it changes, so it covers no more than it must: the part of the row in view, and there
// only the band the columns take, top to bottom. It moves with the row's scrolling and each
// column draws into its own rectangle, at the place its element takes in the page. A row that
// gives no such canvas leaves each column its own.

export const METER_CANVAS = Symbol("meter canvas");

/** A column drawing on the shared canvas: `redraw` measures its place again and draws it. */
export interface MeterColumn {
  /** The column's element, whose box the canvas covers. */
  element: HTMLElement;
  redraw(): void;
}

/** A rectangle in CSS pixels. */
export interface Area {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * What of the row the canvas covers, in the row's scrolled content: the part in view across, and
 * down only the band from the highest column top to the lowest column bottom, in whole pixels
 * outward. `view` is the row's part in view; `columns` the columns' boxes, both in content
 * coordinates. No columns, no area.
 */
export function covered_area(view: Area, columns: readonly Area[]): Area {
  if (columns.length === 0 || view.width <= 0) return { left: view.left, top: view.top, width: 0, height: 0 };
  const top = Math.floor(Math.min(...columns.map((box) => box.top)));
  const bottom = Math.ceil(Math.max(...columns.map((box) => box.top + box.height)));
  return { left: view.left, top, width: view.width, height: Math.max(0, bottom - top) };
}

export class MeterCanvas {
  #canvas: HTMLCanvasElement | undefined;
  #host: HTMLElement | undefined;
  #context: CanvasRenderingContext2D | null = null;
  #columns = new Set<MeterColumn>();
  #observer: ResizeObserver | undefined;
  #ratio = 1;
  #area: Area = { left: 0, top: 0, width: 0, height: 0 };
  #on_scroll = () => this.fit();

  /** Takes the canvas once it stands inside `host`, the row whose scrolled content it covers. */
  attach(canvas: HTMLCanvasElement, host: HTMLElement): () => void {
    this.#canvas = canvas;
    this.#host = host;
    this.#context = canvas.getContext("2d");
    if (typeof ResizeObserver === "function") {
      // One observer for the row and every column: a new height of all of them fits once.
      this.#observer = new ResizeObserver(() => this.fit());
      this.#observer.observe(host);
      for (const column of this.#columns) this.#observer.observe(column.element);
    }
    host.addEventListener("scroll", this.#on_scroll, { passive: true });
    this.fit();
    return () => {
      this.#observer?.disconnect();
      this.#observer = undefined;
      host.removeEventListener("scroll", this.#on_scroll);
      this.#canvas = this.#host = undefined;
      this.#context = null;
    };
  }

  get context(): CanvasRenderingContext2D | null {
    return this.#context;
  }

  get canvas(): HTMLCanvasElement | undefined {
    return this.#canvas;
  }

  /** Device pixels per CSS pixel, as the canvas was last sized. */
  get ratio(): number {
    return this.#ratio;
  }

  /**
   * How opaque an element inside the row shows, from the opacities of it and its ancestors up to
   * the row: a column on the canvas lies above its strip, so it takes on the strip's dimming itself.
   */
  opacity_of(element: Element): number {
    let opacity = 1;
    for (let node: Element | null = element; node && node !== this.#host; node = node.parentElement) {
      const own = Number.parseFloat(getComputedStyle(node).opacity);
      if (Number.isFinite(own)) opacity *= own;
    }
    return opacity;
  }

  /** Enters a column; the returned function takes it out again. */
  add(column: MeterColumn): () => void {
    this.#columns.add(column);
    this.#observer?.observe(column.element);
    this.fit();
    return () => {
      this.#columns.delete(column);
      this.#observer?.unobserve(column.element);
      this.fit();
    };
  }

  /**
   * Places and sizes the canvas over the part of the row it covers. A new size clears the canvas,
   * and a new place moves what it shows, so every column draws again; so does a new set of
   * columns, whose places may have moved.
   */
  fit(): void {
    const canvas = this.#canvas;
    const host = this.#host;
    if (!canvas || !host) return;
    const ratio = window.devicePixelRatio || 1;
    const origin = host.getBoundingClientRect();
    const content_left = origin.left + host.clientLeft - host.scrollLeft;
    const content_top = origin.top + host.clientTop - host.scrollTop;
    const boxes = [...this.#columns].map(({ element }) => {
      const box = element.getBoundingClientRect();
      return {
        left: box.left - content_left,
        top: box.top - content_top,
        width: box.width,
        height: box.height,
      };
    });
    const view = {
      left: host.scrollLeft,
      top: host.scrollTop,
      width: host.clientWidth,
      height: host.clientHeight,
    };
    const area = covered_area(view, boxes);
    const pixels_wide = Math.round(area.width * ratio);
    const pixels_high = Math.round(area.height * ratio);
    if (area.left !== this.#area.left || area.top !== this.#area.top) {
      canvas.style.left = `${area.left}px`;
      canvas.style.top = `${area.top}px`;
    }
    if (canvas.width !== pixels_wide || canvas.height !== pixels_high || this.#ratio !== ratio) {
      this.#ratio = ratio;
      canvas.style.width = `${area.width}px`;
      canvas.style.height = `${area.height}px`;
      canvas.width = pixels_wide;
      canvas.height = pixels_high;
    } else {
      this.#context?.clearRect(0, 0, canvas.width, canvas.height);
    }
    this.#area = area;
    for (const column of this.#columns) column.redraw();
  }
}
