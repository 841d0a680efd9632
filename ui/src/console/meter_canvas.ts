// One canvas for every segment column of a strip row. Each canvas of its own is a layer the
// browser hands over to its compositor at every frame it changes, so a row of 48 columns cost
// 48 layers a frame; on one canvas the row costs one. The canvas lies over the row's whole
// scrolled content and scrolls with it; each column draws into its own rectangle, at the place
// its element takes in the page. A row that gives no such canvas leaves each column its own.

export const METER_CANVAS = Symbol("meter canvas");

/** A column drawing on the shared canvas: `redraw` measures its place again and draws it. */
export interface MeterColumn {
  redraw(): void;
}

export class MeterCanvas {
  #canvas: HTMLCanvasElement | undefined;
  #host: HTMLElement | undefined;
  #context: CanvasRenderingContext2D | null = null;
  #columns = new Set<MeterColumn>();
  #observer: ResizeObserver | undefined;
  #ratio = 1;

  /** Takes the canvas once it stands inside `host`, the row whose scrolled content it covers. */
  attach(canvas: HTMLCanvasElement, host: HTMLElement): () => void {
    this.#canvas = canvas;
    this.#host = host;
    this.#context = canvas.getContext("2d");
    if (typeof ResizeObserver === "function") {
      this.#observer = new ResizeObserver(() => this.fit());
      this.#observer.observe(host);
    }
    this.fit();
    return () => {
      this.#observer?.disconnect();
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
    this.fit();
    return () => {
      this.#columns.delete(column);
      this.fit();
    };
  }

  /**
   * Sizes the canvas to the row's scrolled content. A new size clears the canvas, so every column
   * draws again; so does a new set of columns, whose places may have moved.
   */
  fit(): void {
    const canvas = this.#canvas;
    const host = this.#host;
    if (!canvas || !host) return;
    const ratio = window.devicePixelRatio || 1;
    const width = host.scrollWidth;
    const height = host.scrollHeight;
    const pixels_wide = Math.round(width * ratio);
    const pixels_high = Math.round(height * ratio);
    if (canvas.width !== pixels_wide || canvas.height !== pixels_high || this.#ratio !== ratio) {
      this.#ratio = ratio;
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
      canvas.width = pixels_wide;
      canvas.height = pixels_high;
    } else {
      this.#context?.clearRect(0, 0, canvas.width, canvas.height);
    }
    for (const column of this.#columns) column.redraw();
  }
}
