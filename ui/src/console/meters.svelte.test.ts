// @vitest-environment jsdom
import { flushSync, mount, unmount } from "svelte";
import { afterEach, describe, expect, it } from "vitest";
import BarMeter from "./BarMeter.svelte";
import { MeterLevels } from "./console_adapter";
import { levels_moved, meters_drawn } from "./meter_frames";
import { segments_lit } from "./meter_scale";
import SegmentMeter from "./SegmentMeter.svelte";

const mounted: Record<string, unknown>[] = [];
afterEach(() => {
  for (const component of mounted.splice(0)) unmount(component);
  document.body.innerHTML = "";
});

function show<P extends Record<string, unknown>>(component: typeof BarMeter | typeof SegmentMeter, props: P) {
  const target = document.createElement("div");
  document.body.append(target);
  mounted.push(mount(component as typeof BarMeter, { target, props }));
  flushSync();
  return target;
}

/** A fill is its zone scaled towards the zone's bottom edge: matrix(1 0 0 scale 0 shift). */
const scale_of = (el: Element | null) => {
  const [, , , scale = 1, , shift = 0] = (el?.getAttribute("transform") ?? "matrix(1 0 0 1 0 0)")
    .replace(/[^\d\s.e-]/g, "")
    .trim()
    .split(/\s+/)
    .map(Number);
  return { scale, shift };
};
const y = (el: Element | null) => {
  const { scale, shift } = scale_of(el);
  return scale * Number(el?.getAttribute("y")) + shift;
};
const height = (el: Element | null) => scale_of(el).scale * Number(el?.getAttribute("height"));
const shown = (target: Element, zone: string) =>
  [...target.querySelectorAll(`.${zone}`)].filter((el) => height(el) > 1e-9);

describe("BarMeter", () => {
  it("draws -18 dBFS level with the reference line and -9 dBFS at the top of amber", () => {
    const target = show(BarMeter, { levels: () => [-18, -9, 0] });
    const reference = target.querySelector(".reference")!;
    const bars = [...target.querySelectorAll(".green")];
    expect(y(bars[0]!)).toBeCloseTo(Number(reference.getAttribute("y1")), 9);
    expect(shown(target, "amber")).toHaveLength(2);
    const amber = shown(target, "amber")[0]!;
    // 240 px with 14 px insets: the amber range of the -9 dBFS bar ends at 0.875 of 212 px.
    expect(y(amber)).toBeCloseTo(14 + 212 * 0.125, 9);
    expect(height(amber)).toBeCloseTo(212 * 0.125, 9);
    expect(shown(target, "red")).toHaveLength(1);
    expect(y(shown(target, "red")[0]!)).toBeCloseTo(14, 9);
  });

  it("draws a new level at the next frame and leaves the fills of an unchanged bar alone", async () => {
    let levels = $state([-18, -60]);
    const target = show(BarMeter, { levels: () => levels });
    const fills = [...target.querySelectorAll(".fill")];
    const before = fills.map((fill) => fill.getAttribute("transform"));
    levels = [0, -60];
    flushSync();
    expect(fills.map((fill) => fill.getAttribute("transform"))).toEqual(before);
    await meters_drawn();
    expect(y(shown(target, "red")[0]!)).toBeCloseTo(14, 9);
    expect(fills.slice(3).map((fill) => fill.getAttribute("transform"))).toEqual(before.slice(3));
  });

  it("is as wide as its bars plus 25 pixels, with one bar at least, and labels its aligned ticks", () => {
    const two = show(BarMeter, { levels: () => [-160, -160] }).querySelector("svg")!;
    expect(two.getAttribute("width")).toBe(String(1 + 2 * 6 + 1 + 25));
    const none = show(BarMeter, {}).querySelector("svg")!;
    expect(none.getAttribute("width")).toBe(String(7 + 25));
    expect([...none.querySelectorAll(".label")].map((label) => label.textContent).at(-1)).toBe("+18");
  });
});

describe("SegmentMeter", () => {
  it.each([
    [12.4, 12, true],
    [0, 0, false],
    [7.6, 8, false],
  ])("lit %s lights %s segments, clip lit: %s", (lit, count, clip) => {
    const target = show(SegmentMeter, { lit: () => lit });
    expect(target.querySelectorAll(".seg")).toHaveLength(12);
    expect(target.querySelectorAll(".seg.lit")).toHaveLength(count);
    expect(target.querySelector(".seg.clip")?.classList.contains("lit")).toBe(clip);
    expect(target.querySelector(".seg")?.classList.contains("clip")).toBe(true);
  });

  it("draws a new count at the next frame, changing only the segments in between", async () => {
    let lit = $state(3);
    const target = show(SegmentMeter, { lit: () => lit });
    const unchanged = target.querySelectorAll(".seg")[11]!;
    lit = 5;
    flushSync();
    expect(target.querySelectorAll(".seg.lit")).toHaveLength(3);
    await meters_drawn();
    expect(target.querySelectorAll(".seg.lit")).toHaveLength(5);
    expect(unchanged.classList.contains("lit")).toBe(true);
  });
});

describe("meters of plain levels", () => {
  it("show levels written without reactive state at the next frame after levels_moved", async () => {
    const meter = new MeterLevels([-60, -60]);
    const segments = show(SegmentMeter, { lit: () => segments_lit(meter.input[0]) });
    const bar = show(BarMeter, { levels: () => meter.input });
    meter.input = [0, -160];
    flushSync();
    await meters_drawn();
    expect(segments.querySelectorAll(".seg.lit")).toHaveLength(0);
    levels_moved();
    await meters_drawn();
    expect(segments.querySelectorAll(".seg.lit")).toHaveLength(12);
    expect(y(shown(bar, "red")[0]!)).toBeCloseTo(14, 9);
    expect(shown(bar, "green")).toHaveLength(1);
  });
});
