import { describe, expect, it } from "vitest";
import { level_to_position, meter_step_level, position_to_level, strip_label } from "./strip_levels";

describe("fader positions and levels", () => {
  it.each([
    // level (dB) -> position
    [10, 16383],
    [20, 16383],
    [5, 14335],
    [0, 12287],
    [-6, 8699],
    [-60, 389],
    [-79.9, 124],
    [-80, 0],
    [-120, 0],
    [-Infinity, 0],
    [Number.NaN, 0],
  ])("%f dB is position %i", (db, position) => {
    expect(level_to_position(db)).toBe(position);
  });

  it.each([
    // position -> level shown (dB)
    [16383, 10],
    [20000, 10],
    [12287, 0],
    [8699, -6],
    [8192, -7],
    [389, -60],
    [50, -95.6],
    [49, -Infinity],
    [0, -Infinity],
    [-5, -Infinity],
  ])("position %i shows %f dB", (position, db) => {
    expect(position_to_level(position)).toBe(db);
  });
});

describe("meter steps", () => {
  it.each([
    [0, -160],
    [1, -60],
    [7, -10],
    [12, 0],
    [13, 0],
    [-1, -160],
    [6.6, -10],
    [Number.NaN, -160],
  ])("step %f draws %f dB", (step, db) => {
    expect(meter_step_level(step)).toBe(db);
  });
});

describe("strip labels", () => {
  it("takes seven characters of the upper LCD row per strip", () => {
    const row = "Kick   Snare  HiHat Overheads";
    expect([0, 1, 2, 3, 4, 5].map((strip) => strip_label(row, strip))).toEqual([
      "Kick",
      "Snare",
      "HiHat O",
      "verhead",
      "s",
      "—",
    ]);
    expect(strip_label("", 7)).toBe("—");
  });
});
