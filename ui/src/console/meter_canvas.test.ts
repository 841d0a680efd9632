import { describe, expect, it } from "vitest";
import { covered_area, type Area } from "./meter_canvas";

const view: Area = { left: 300, top: 0, width: 1280, height: 600 };
const column = (left: number, top: number, height: number): Area => ({ left, top, width: 8, height });

describe("covered_area", () => {
  it.each([
    ["no columns: nothing", [], { left: 300, top: 0, width: 0, height: 0 }],
    [
      "one column: its band across the view",
      [column(40, 92.5, 346)],
      { left: 300, top: 92, width: 1280, height: 347 },
    ],
    [
      "columns off view and at other heights: the band of all, across the view only",
      [column(40, 100, 300), column(3000, 80.2, 200), column(600, 120, 330.4)],
      { left: 300, top: 80, width: 1280, height: 371 },
    ],
  ] as [string, Area[], Area][])("%s", (_, columns, expected) => {
    expect(covered_area(view, columns)).toEqual(expected);
  });

  it("covers nothing when the row is not laid out", () => {
    expect(covered_area({ ...view, width: 0 }, [column(0, 0, 100)]).width).toBe(0);
  });
});
