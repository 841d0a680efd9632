import { describe, expect, it } from "vitest";
import {
  bar_level,
  bar_position,
  bar_zones,
  meter_fill,
  meter_ticks,
  segment_tone,
  segments_lit,
  segments_to_light,
} from "./meter_scale";

describe("bar scale", () => {
  it.each([
    [-Infinity, 0],
    [-40, 0],
    [-50, 0],
    [-20, 0.375],
    [0, 0.75],
    [9, 0.875],
    [18, 1],
    [30, 1],
  ])("%s sits at %s", (level, position) => expect(bar_position(level)).toBeCloseTo(position, 9));

  it("has an inverse on the finite part", () => {
    for (let level = -39.5; level <= 18; level += 0.5) {
      expect(bar_level(bar_position(level))).toBeCloseTo(level, 9);
    }
  });

  it("draws -18 dBFS level with the reference line, -9 dBFS at the top of amber, 0 dBFS at the top", () => {
    expect(meter_fill(-18)).toBe(0.75);
    expect(meter_fill(-9)).toBe(0.875);
    expect(meter_fill(0)).toBe(1);
    expect(meter_fill(-58)).toBe(0);
    expect(meter_fill(-160)).toBe(0);
  });

  it.each([
    [-18, { green: 0.75, amber: 0, red: 0 }],
    [-9, { green: 0.75, amber: 0.125, red: 0 }],
    [-38, { green: 0.375, amber: 0, red: 0 }],
    [0, { green: 0.75, amber: 0.125, red: 0.125 }],
  ])("a bar at %s dBFS is split %o", (dbfs, zones) => {
    const got = bar_zones(meter_fill(dbfs));
    expect(got.green).toBeCloseTo(zones.green, 9);
    expect(got.amber).toBeCloseTo(zones.amber, 9);
    expect(got.red).toBeCloseTo(zones.red, 9);
  });
});

describe("meter_ticks", () => {
  const base = { faderMin: -60, faderMax: 10, height: 240, inset: 14 };

  it("lines up with the default fader and drops the crowded -39", () => {
    const ticks = meter_ticks({ ...base, aligned: true });
    expect(ticks.map((t) => t.label)).toEqual([
      "-40",
      "-35",
      "-30",
      "-26",
      "-20",
      "-16",
      "-12",
      "-6",
      "0",
      "+5",
      "+11",
      "+18",
    ]);
    expect(ticks.filter((t) => t.major).map((t) => t.label)).toEqual(["0"]);
    expect(ticks.find((t) => t.label === "0")?.position).toBe(0.75);
  });

  it("thins the ticks out on a short meter", () => {
    const labels = meter_ticks({ ...base, aligned: true, height: 100 }).map((t) => t.label);
    expect(labels).not.toContain("-16");
    expect(labels[0]).toBe("-40");
    const positions = meter_ticks({ ...base, aligned: true, height: 100 }).map((t) => t.position);
    for (let i = 1; i < positions.length; i++) {
      expect((positions[i]! - positions[i - 1]!) * 72).toBeGreaterThanOrEqual(9);
    }
  });

  it("without alignment stands at fixed bar values", () => {
    expect(meter_ticks({ ...base, aligned: false }).map((t) => t.label)).toEqual([
      "-40",
      "-30",
      "-20",
      "-10",
      "0",
      "+9",
      "+18",
    ]);
  });
});

describe("segments", () => {
  it.each([
    [-160, 0],
    [-Infinity, 0],
    [Number.NaN, 0],
    [-36, 0],
    [-33, 1],
    [-12.1, 7],
    [-12, 8],
    [-3, 11],
    [-0.1, 11],
    [0, 12],
    [6, 12],
  ])("a console column at %s dBFS lights %s", (dbfs, lit) => expect(segments_lit(dbfs)).toBe(lit));

  it.each([
    [12.4, 12],
    [11.5, 12],
    [11.4, 11],
    [0, 0],
    [-3, 0],
    [99, 12],
  ])("lit %s of 12 lights %s", (lit, n) => expect(segments_to_light(lit, 12)).toBe(n));

  it("the top is the clip segment, 8 and up are warm, the rest low", () => {
    const tones = Array.from({ length: 12 }, (_, i) => segment_tone(i + 1, 12));
    expect(tones).toEqual([...Array(7).fill("low"), ...Array(4).fill("warm"), "clip"]);
  });
});
