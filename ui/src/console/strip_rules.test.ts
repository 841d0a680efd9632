import { describe, expect, it } from "vitest";
import {
  console_order,
  drag_started,
  fader_height,
  move_entry,
  outgoing_level,
  shown_level,
  stored_strip_count,
  strip_under,
} from "./strip_rules";

describe("strip count and height", () => {
  it.each([
    [8, 8],
    [1, 1],
    [24, 24],
    [12.4, 12],
    [0.6, 1],
    [0, undefined],
    [30, undefined],
    [24.6, undefined],
    [-3, undefined],
    [Number.NaN, undefined],
    ["8", undefined],
    [null, undefined],
    [undefined, undefined],
  ])("a stored %j counts as %s", (value, count) => expect(stored_strip_count(value)).toBe(count));

  it.each([
    [400, 204],
    [296, 100],
    [250, 100],
    [900, 704],
  ])("a body of %s pixels gives faders of %s", (body, height) => expect(fader_height(body)).toBe(height));
});

describe("levels", () => {
  it.each([
    [-100, -Infinity],
    [-140, -Infinity],
    [-Infinity, -Infinity],
    [Number.NaN, -Infinity],
    [-99.5, -99.5],
    [0, 0],
  ])("a console value of %s shows as %s", (db, shown) => expect(shown_level(db)).toBe(shown));

  it.each([
    [-Infinity, -160],
    [Number.NaN, -160],
    [-12.5, -12.5],
  ])("%s leaves the page as %s", (db, out) => expect(outgoing_level(db)).toBe(out));
});

describe("order", () => {
  const row = (n: number) => Array.from({ length: n }, (_, i) => i + 1);

  it.each([
    [0, 2, [2, 1, 3, 4, 5]],
    [3, 1, [1, 4, 2, 3, 5]],
    [0, 4, [2, 3, 4, 1, 5]],
    [4, 0, [5, 1, 2, 3, 4]],
    [2, 2, [1, 2, 3, 4, 5]],
    [1, 2, [1, 2, 3, 4, 5]],
    [1, 9, [1, 2, 3, 4, 5]],
  ])("moving %s onto %s gives %j", (from, to, expected) => {
    expect(move_entry(row(5), from, to)).toEqual(expected);
  });

  it("Reset Layout binds the console's channels in order and empties the rest", () => {
    const order = console_order([7, 3, 9, 1, 5]);
    expect(order).toHaveLength(24);
    expect(order.slice(0, 6)).toEqual([7, 3, 9, 1, 5, -1]);
    expect(order.slice(5).every((id) => id === -1)).toBe(true);
  });
});

describe("reorder drag", () => {
  const snapshot = {
    strips: [
      { left: 0, right: 99 },
      { left: 100, right: 199 },
      { left: 200, right: 299 },
    ],
    top: 50,
    bottom: 500,
    scroll: 0,
  };

  it.each([
    [150, 100, 0, 1],
    [150, 100, 100, 2],
    [250, 100, 100, undefined],
    [150, 40, 0, undefined],
    [150, 501, 0, undefined],
    [-1, 100, 0, undefined],
  ])("x %s, y %s after scrolling %s is over strip %s", (x, y, scroll, index) => {
    expect(strip_under(x, y, snapshot, scroll)).toBe(index);
  });

  it.each([
    [3, 0, false],
    [2, 3, false],
    [4, 0, true],
    [3, 3, true],
  ])("a move of (%s, %s) starts a drag: %s", (dx, dy, started) => expect(drag_started(dx, dy)).toBe(started));
});
