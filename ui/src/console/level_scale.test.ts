import { describe, expect, it } from "vitest";
import {
  db_to_position,
  level_text,
  mark_label,
  position_to_db,
  scale_marks,
  SCALE_MARKS,
  snap_level,
} from "./level_scale";

describe("db_to_position", () => {
  it.each([
    [-Infinity, 10, 0],
    [Number.NaN, 10, 0],
    [-100, 10, 0],
    [-80, 10, 0],
    [-79.9, 10, 0.0075],
    [-60, 10, 0.0237],
    [-40, 10, 0.075],
    [-0.0001, 10, 0.75],
    [0, 10, 0.75],
    [5, 10, 0.875],
    [10, 10, 1],
    [20, 10, 1],
    [6, 12, 0.875],
    [0.5, 0, 0.875],
    [8, 0, 1],
  ])("%s dB with top %s sits at %s", (db, top, position) => {
    expect(db_to_position(db, top)).toBeCloseTo(position, 4);
  });

  it("rises with the level over the whole range", () => {
    let last = -1;
    for (let db = -80; db <= 10; db += 0.25) {
      const p = db_to_position(db, 10);
      expect(p).toBeGreaterThanOrEqual(last);
      last = p;
    }
  });
});

describe("position_to_db", () => {
  it.each([
    [0, -Infinity],
    [0.002, -Infinity],
    [0.0029, -Infinity],
    [0.0237, -60],
    [0.075, -40],
    [0.75, 0],
    [0.875, 5],
    [1, 10],
    [1.2, 10],
  ])("position %s with top 10 gives %s dB", (position, db) => {
    const got = position_to_db(position, 10);
    if (Number.isFinite(db)) expect(got).toBeCloseTo(db, 1);
    else expect(got).toBe(db);
  });

  it("undoes the taper between -79 and +10 dB", () => {
    for (let db = -79; db <= 10; db += 0.5) {
      expect(position_to_db(db_to_position(db, 10), 10)).toBeCloseTo(db, 9);
    }
  });
});

describe("scale_marks", () => {
  it("holds all thirteen marks for -60..+10", () => {
    expect(scale_marks(-60, 10)).toEqual([...SCALE_MARKS]);
  });

  it.each([
    [-40, 10, [-36, -24, -18, -12, -9, -6, -3, 0, 3, 6, 10]],
    [-50, 6, [-36, -24, -18, -12, -9, -6, -3, 0, 3, 6]],
    [-60.5, 9.5, [-Infinity, -60, -36, -24, -18, -12, -9, -6, -3, 0, 3, 6, 10]],
    [-59, 9, [-Infinity, -36, -24, -18, -12, -9, -6, -3, 0, 3, 6]],
  ])("%s..%s", (min, max, marks) => {
    expect(scale_marks(min, max)).toEqual(marks);
  });

  it.each([
    [-Infinity, "\u2212\u221e"],
    [-12, "-12"],
    [0, "0"],
    [6, "+6"],
  ])("labels %s as %s", (mark, text) => expect(mark_label(mark)).toBe(text));
});

describe("level_text", () => {
  it.each([
    [-Infinity, "\u2212\u221e dB"],
    [0, "+0 dB"],
    [-0.5, "0 dB"],
    [-0.4, "0 dB"],
    [-0.6, "-1 dB"],
    [0.5, "+1 dB"],
    [2.5, "+3 dB"],
    [-12.5, "-12 dB"],
    [10, "+10 dB"],
  ])("%s reads %s", (db, text) => expect(level_text(db)).toBe(text));
});

describe("snap_level", () => {
  it.each([
    [0.2, 0.5, 0],
    [0.3, 0.5, 0.5],
    [-0.3, 0.5, -0.5],
    [12, 0.5, 10],
    [-70, 0.5, -60],
    [0.7, 0.1, 0.7],
    [3.3, 1, 3],
    [-Infinity, 0.5, -Infinity],
    [Number.NaN, 0.5, -Infinity],
    [Infinity, 0.5, -Infinity],
  ])("%s with step %s within -60..10 gives %s", (candidate, step, level) => {
    expect(snap_level(candidate, -60, 10, step)).toBe(level);
  });

  it("never gives negative zero", () => {
    expect(Object.is(snap_level(-0.1, -60, 10, 0.5), 0)).toBe(true);
  });
});
