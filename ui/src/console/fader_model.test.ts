import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FaderModel, type FaderInputs } from "./fader_model.svelte";
import type { Clock } from "./level_reporter";

/** Fake timers for the 25 ms rule, and display frames that run only when the test says so. */
function test_clock() {
  const frames = new Map<number, () => void>();
  let next = 1;
  const clock: Clock = {
    now: () => Date.now(),
    set_timer: (run, ms) => setTimeout(run, ms),
    clear_timer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    frame(run) {
      frames.set(next, run);
      return next++;
    },
    cancel_frame: (handle) => void frames.delete(handle as number),
  };
  const run_frame = () => {
    const pending = [...frames.values()];
    frames.clear();
    for (const run of pending) run();
  };
  return { clock, run_frame, pending_frames: () => frames.size };
}

function fader(overrides: Partial<FaderInputs> = {}, start = 0) {
  const reports: { db: number; at: number }[] = [];
  const touches: string[] = [];
  let level = start;
  const inputs: FaderInputs = {
    min_db: -60,
    max_db: 10,
    step: 0.5,
    defaultValue: 0,
    height: 240,
    disabled: false,
    onChange: (db) => reports.push({ db, at: Date.now() }),
    onTouchStart: () => touches.push("start"),
    onTouchEnd: () => touches.push("end"),
    ...overrides,
  };
  const { clock, run_frame, pending_frames } = test_clock();
  const model = new FaderModel(() => inputs, { get: () => level, set: (db) => (level = db) }, clock);
  /** Moves the pointer to `y` and lets the next display frame run. */
  const drag_to = (y: number) => {
    model.move(y);
    run_frame();
  };
  return {
    model,
    reports,
    touches,
    level: () => level,
    set_level: (db: number) => (level = db),
    drag_to,
    run_frame,
    pending_frames,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

describe("keys, wheel and double click", () => {
  it.each([
    ["ArrowUp", false, 0, 0.5],
    ["ArrowRight", false, 0, 0.5],
    ["ArrowDown", false, 0, -0.5],
    ["ArrowLeft", false, 0, -0.5],
    ["ArrowUp", true, 0, 5],
    ["ArrowDown", true, 0, -5],
    ["ArrowUp", false, 10, 10],
    ["ArrowUp", true, 8, 10],
    ["ArrowDown", true, -58, -60],
    ["Home", false, -20, 10],
    ["End", false, -20, -60],
    ["ArrowUp", false, -Infinity, -59.5],
    ["ArrowDown", false, -Infinity, -60],
  ])("%s (shift %s) from %s gives %s", (key, shift, start, expected) => {
    const f = fader({}, start);
    expect(f.model.key(key, shift)).toBe(true);
    expect(f.level()).toBe(expected);
    expect(f.reports.map((r) => r.db)).toEqual(expected === start ? [] : [expected]);
  });

  it("leaves other keys alone", () => {
    const f = fader();
    expect(f.model.key("a", false)).toBe(false);
    expect(f.model.key("Tab", true)).toBe(false);
    expect(f.reports).toEqual([]);
  });

  it("wheel steps once per event, each reported at once", () => {
    const f = fader();
    f.model.wheel(-120);
    f.model.wheel(-3);
    f.model.wheel(40);
    expect(f.reports.map((r) => r.db)).toEqual([0.5, 1, 0.5]);
    f.set_level(-Infinity);
    f.model.wheel(-1);
    expect(f.level()).toBe(-59.5);
  });

  it("double click sets the default level", () => {
    const f = fader({ defaultValue: -10 }, -33);
    f.model.double_click();
    expect(f.level()).toBe(-10);
    expect(f.reports.map((r) => r.db)).toEqual([-10]);
  });

  it("a disabled fader ignores every input", () => {
    const f = fader({ disabled: true }, -10);
    expect(f.model.key("ArrowUp", false)).toBe(false);
    expect(f.model.wheel(-1)).toBe(false);
    f.model.double_click();
    expect(f.model.press(100)).toBe(false);
    f.drag_to(0);
    f.model.release();
    expect(f.level()).toBe(-10);
    expect(f.reports).toEqual([]);
    expect(f.touches).toEqual([]);
  });

  it("an owner's change moves the cap without a report", () => {
    const f = fader();
    f.set_level(-20);
    expect(f.model.position).toBeCloseTo(0.75 * 10 ** -0.5, 9);
    expect(f.reports).toEqual([]);
  });
});

describe("drag", () => {
  // 240 pixels give a travel of 212: 53 pixels are a quarter of it.
  it("follows the pointer by the inverse taper and ends at −∞ at the very bottom", () => {
    const f = fader();
    f.model.press(300);
    expect(f.touches).toEqual(["start"]);
    expect(f.model.dragging).toBe(true);
    f.drag_to(247);
    expect(f.level()).toBe(10);
    f.drag_to(300 + 160);
    expect(f.level()).toBe(-Infinity);
    vi.advanceTimersByTime(30);
    f.model.release();
    expect(f.touches).toEqual(["start", "end"]);
    expect(f.model.dragging).toBe(false);
    expect(f.reports.at(-1)?.db).toBe(-Infinity);
  });

  it("computes one level per display frame however many moves arrive", () => {
    const f = fader();
    f.model.press(300);
    f.model.move(290);
    f.model.move(280);
    f.model.move(247);
    expect(f.pending_frames()).toBe(1);
    expect(f.level()).toBe(0);
    f.run_frame();
    expect(f.level()).toBe(10);
  });

  it("reports at most once per 25 ms, and the last level follows", () => {
    const f = fader({ step: 0.1 });
    f.model.press(300);
    const t0 = Date.now();
    for (let i = 1; i <= 20; i++) {
      f.drag_to(300 - i);
      vi.advanceTimersByTime(5);
    }
    vi.advanceTimersByTime(100);
    const times = f.reports.map((r) => r.at - t0);
    for (let i = 1; i < times.length; i++) expect(times[i]! - times[i - 1]!).toBeGreaterThanOrEqual(25);
    expect(f.reports.length).toBeGreaterThanOrEqual(4);
    expect(f.reports.length).toBeLessThanOrEqual(5);
    expect(f.reports.at(-1)?.db).toBe(f.level());
    f.model.release();
    expect(f.reports.filter((r) => r.db === f.level())).toHaveLength(1);
  });

  it("the first change of a drag goes out at once, the second waits out the 25 ms", () => {
    const f = fader();
    f.model.press(300);
    f.drag_to(290);
    expect(f.reports).toHaveLength(1);
    vi.advanceTimersByTime(10);
    f.drag_to(280);
    expect(f.reports).toHaveLength(1);
    vi.advanceTimersByTime(14);
    expect(f.reports).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(f.reports).toHaveLength(2);
    expect(f.reports[1]!.at - f.reports[0]!.at).toBe(25);
    expect(f.reports[1]!.db).toBe(f.level());
  });

  it("release reports the final level at once, even within 25 ms of the last report", () => {
    const f = fader();
    f.model.press(300);
    f.drag_to(290);
    vi.advanceTimersByTime(5);
    f.drag_to(270);
    const final = f.level();
    f.model.release();
    expect(f.reports.map((r) => r.db)).toEqual([f.reports[0]!.db, final]);
    expect(f.reports[1]!.at - f.reports[0]!.at).toBe(5);
    vi.advanceTimersByTime(100);
    expect(f.reports).toHaveLength(2);
  });

  it("a drag back to the last reported level drops the pending report", () => {
    const f = fader({}, -10);
    f.model.press(300);
    f.drag_to(280);
    const reported = f.level();
    vi.advanceTimersByTime(5);
    f.drag_to(270);
    f.drag_to(280);
    expect(f.level()).toBe(reported);
    f.model.release();
    vi.advanceTimersByTime(100);
    expect(f.reports.map((r) => r.db)).toEqual([reported]);
  });

  it("release drops a move whose frame has not come yet", () => {
    const f = fader();
    f.model.press(300);
    f.model.move(247);
    f.model.release();
    f.run_frame();
    expect(f.level()).toBe(0);
    expect(f.reports).toEqual([]);
  });

  it("destroy cancels a pending frame and a pending report", () => {
    const f = fader();
    f.model.press(300);
    f.drag_to(290);
    f.drag_to(280);
    f.model.move(270);
    f.model.destroy();
    f.run_frame();
    vi.advanceTimersByTime(100);
    expect(f.reports).toHaveLength(1);
  });
});
