import { describe, expect, it } from "vitest";
import { SegmentPainter, type Box, type PaintContext, type Palette } from "./segment_painter";

const PALETTE: Palette = { off: "off", low: "green", warm: "amber", clip: "red" };

/** A 2D context that writes down what is drawn, as "clear l t w h" and "fill colour l t w h r". */
function recording_context() {
  const ops: string[] = [];
  let path = "";
  const context = {
    globalAlpha: 1,
    fillStyle: "" as PaintContext["fillStyle"],
    clearRect: (l: number, t: number, w: number, h: number) => void ops.push(`clear ${l} ${t} ${w} ${h}`),
    beginPath: () => void (path = ""),
    roundRect: (l: number, t: number, w: number, h: number, r: number) =>
      void (path = `${l} ${t} ${w} ${h} ${r}`),
    fill: () => void ops.push(`fill ${String(context.fillStyle)} ${path} @${context.globalAlpha}`),
  };
  return { context: context as unknown as PaintContext, ops, alpha: () => context.globalAlpha };
}

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });

/** A column 8 px wide at (100, 50) whose `n` segments are 10 px high with 2 px between them. */
function column(n: number, at = { left: 100, top: 50 }) {
  const frame = box(at.left, at.top, at.left + 8, at.top + n * 12 - 2);
  const segments = Array.from({ length: n }, (_, i) =>
    box(at.left, at.top + i * 12, at.left + 8, at.top + i * 12 + 10),
  );
  return { frame, segments };
}

describe("SegmentPainter: measuring", () => {
  it.each([
    ["a canvas of its own at 1x", 1, { width: 8, height: 46 }],
    ["a canvas of its own at 2x", 2, { width: 16, height: 92 }],
    ["fractional pixels rounded at 1.5x", 1.5, { width: 12, height: 69 }],
  ])("gives %s its size in device pixels", (_name, ratio, size) => {
    const { frame, segments } = column(4);
    expect(new SegmentPainter().measure(frame, segments, ratio)).toEqual(size);
  });

  it("on a shared canvas draws at the column's place, rounded edge by edge, with its opacity", () => {
    const { frame, segments } = column(2, { left: 100.4, top: 50.4 });
    const painter = new SegmentPainter();
    painter.measure(frame, segments, 2, { origin: box(10.3, 20.3, 500, 300), opacity: 0.5 });
    const { context, ops, alpha } = recording_context();
    painter.paint(context, 1, () => PALETTE);
    // Column left 201 - origin 21 = 180, top 101 - 41 = 60; width 217 - 201 = 16.
    expect(ops).toEqual([
      "clear 180 60 16 44",
      "fill off 180 60 16 20 2 @0.5",
      "fill green 180 84 16 20 2 @0.5",
    ]);
    expect(alpha()).toBe(1);
  });
});

describe("SegmentPainter: painting", () => {
  it("draws every segment first, top down, each in its tone", () => {
    const { frame, segments } = column(12);
    const painter = new SegmentPainter();
    painter.measure(frame, segments, 1);
    const { context, ops } = recording_context();
    painter.paint(context, 12, () => PALETTE);
    expect(ops[0]).toBe("clear 0 0 8 142");
    expect(ops.slice(1).map((op) => op.split(" ")[1])).toEqual([
      "red",
      ...Array<string>(4).fill("amber"),
      ...Array<string>(7).fill("green"),
    ]);
  });

  it.each([
    [
      "more lit",
      1,
      3,
      ["clear 0 24 8 10", "fill green 0 24 8 10 1 @1", "clear 0 12 8 10", "fill green 0 12 8 10 1 @1"],
    ],
    [
      "fewer lit",
      4,
      2,
      ["clear 0 12 8 10", "fill off 0 12 8 10 1 @1", "clear 0 0 8 10", "fill off 0 0 8 10 1 @1"],
    ],
    ["the same", 2, 2, []],
  ])("then touches only the segments that changed: %s", (_name, first, next, touched) => {
    const { frame, segments } = column(4);
    const painter = new SegmentPainter();
    painter.measure(frame, segments, 1);
    const { context, ops } = recording_context();
    painter.paint(context, first, () => PALETTE);
    ops.length = 0;
    painter.paint(context, next, () => PALETTE);
    expect(ops).toEqual(touched);
  });

  it("draws everything again after a new measure, clearing where it drew before", () => {
    const painter = new SegmentPainter();
    const origin = { origin: box(0, 0, 500, 300), opacity: 1 };
    const before = column(2, { left: 10, top: 10 });
    painter.measure(before.frame, before.segments, 1, origin);
    const { context, ops } = recording_context();
    painter.paint(context, 1, () => PALETTE);
    const after = column(2, { left: 30, top: 10 });
    painter.measure(after.frame, after.segments, 1, origin);
    ops.length = 0;
    painter.paint(context, 1, () => PALETTE);
    expect(ops).toEqual([
      "clear 10 10 8 22",
      "clear 30 10 8 22",
      "fill off 30 10 8 10 1 @1",
      "fill green 30 22 8 10 1 @1",
    ]);
  });

  it("reads the palette once per theme and draws everything in the new one", () => {
    const { frame, segments } = column(2);
    const painter = new SegmentPainter();
    painter.measure(frame, segments, 1);
    const { context, ops } = recording_context();
    let reads = 0;
    const palette = () => (++reads === 1 ? PALETTE : { ...PALETTE, low: "lime" });
    painter.paint(context, 1, palette);
    painter.paint(context, 2, palette);
    expect(reads).toBe(1);
    painter.forget_colours();
    ops.length = 0;
    painter.paint(context, 2, palette);
    expect(reads).toBe(2);
    expect(ops).toEqual([
      "clear 0 0 8 22",
      "clear 0 0 8 22",
      "fill red 0 0 8 10 1 @1",
      "fill lime 0 12 8 10 1 @1",
    ]);
  });

  it("erases what it drew, once, and after a forgotten draw clears nothing", () => {
    const { frame, segments } = column(2);
    const painter = new SegmentPainter();
    painter.measure(frame, segments, 1);
    const { context, ops } = recording_context();
    painter.paint(context, 0, () => PALETTE);
    ops.length = 0;
    painter.erase(context);
    painter.erase(context);
    expect(ops).toEqual(["clear 0 0 8 22"]);
    painter.paint(context, 0, () => PALETTE);
    painter.forget_drawn();
    ops.length = 0;
    painter.erase(context);
    expect(ops).toEqual([]);
  });
});
