// @vitest-environment jsdom
import { flushSync } from "svelte";
import { afterEach, describe, expect, it } from "vitest";
import type { SettingsObject } from "../bridge/protocol";
import { ConsoleViewState } from "./console_view.svelte";
import { DragControllerState } from "./drag_controller.svelte";
import type { ViewAdapter, ViewFader } from "./view_adapter";

class FakeAdapter implements ViewAdapter {
  config = $state<{ faderMin?: number; faderMax?: number }>({ faderMin: -60, faderMax: 10 });
  faders = $state<ViewFader[]>([]);
  bindings = $state<number[]>(Array(24).fill(-1));
  sent: [string, number, number | boolean][] = [];
  setFader(id: number, db: number) {
    this.sent.push(["fader", id, db]);
  }
  setOn(id: number, on: boolean) {
    this.sent.push(["on", id, on]);
  }
  setPfl(id: number, pfl: boolean) {
    this.sent.push(["pfl", id, pfl]);
  }
}

const channel = (id: number, extra: Partial<ViewFader> = {}): ViewFader => ({
  id,
  label: `Ch ${id}`,
  fader: -10,
  on: false,
  pfl1: false,
  ...extra,
});

function fake_settings(initial: SettingsObject = {}) {
  let settings: SettingsObject = { ...initial };
  const merges: SettingsObject[] = [];
  return {
    merges,
    current: () => settings,
    access: {
      get_settings: () => ({ ...settings }),
      merge_settings(partial: SettingsObject) {
        merges.push(structuredClone(partial));
        settings = { ...settings, ...partial };
      },
    },
  };
}

const cleanups: (() => void)[] = [];
afterEach(() => cleanups.splice(0).forEach((cleanup) => cleanup()));

function view(initial: SettingsObject = {}, id = "dhd-1") {
  const adapter = new FakeAdapter();
  const settings = fake_settings(initial);
  const drag = new DragControllerState();
  let state!: ConsoleViewState;
  cleanups.push(
    $effect.root(() => void (state = new ConsoleViewState(id, () => adapter, settings.access, drag))),
  );
  flushSync();
  const connect = (faders: ViewFader[], bind = true) => {
    adapter.faders = faders;
    if (bind) adapter.bindings = Array.from({ length: 24 }, (_, i) => faders[i]?.id ?? -1);
    flushSync();
  };
  return { state, adapter, settings, drag, connect };
}

describe("strip count", () => {
  it("shows 8 strips until the first channel list, then as many as channels, at most 24, unstored", () => {
    const v = view();
    expect(v.state.count).toBe(8);
    v.connect([1, 2, 3, 4, 5].map((id) => channel(id)));
    expect(v.state.count).toBe(5);
    v.connect(Array.from({ length: 30 }, (_, i) => channel(i)));
    expect(v.state.count).toBe(5);
    expect(v.settings.merges.some((merge) => "consoleFaders" in merge)).toBe(false);

    const wide = view();
    wide.connect(Array.from({ length: 30 }, (_, i) => channel(i)));
    expect(wide.state.count).toBe(24);
  });

  it.each([
    [{ "dhd-1": 3 }, 3],
    [{ "dhd-1": 30 }, 5],
    [{ "dhd-1": 0 }, 5],
    [{ other: 3 }, 5],
    [[3], 5],
  ])("a stored consoleFaders of %j gives %s strips once 5 channels arrive", (stored, count) => {
    const v = view({ consoleFaders: stored });
    v.connect([1, 2, 3, 4, 5].map((id) => channel(id)));
    expect(v.state.count).toBe(count);
  });

  it("the slider stores the count beside other surfaces' counts", () => {
    const v = view({ consoleFaders: { "dhd-2": 4 } });
    v.state.set_count(12);
    expect(v.state.count).toBe(12);
    expect(v.settings.current().consoleFaders).toEqual({ "dhd-2": 4, "dhd-1": 12 });
  });
});

describe("bindings", () => {
  it("are stored once when the view is built and after each change, other surfaces kept", () => {
    const v = view({ consoleBindings: { "dhd-2": [5] } });
    const stored = () => (v.settings.current().consoleBindings as Record<string, number[]>)["dhd-1"];
    expect(v.settings.merges).toHaveLength(1);
    expect(stored()).toEqual(Array(24).fill(-1));
    v.connect([channel(7), channel(9)], false);
    v.state.choose_source(2, 9);
    flushSync();
    expect(stored()?.slice(0, 3)).toEqual([-1, -1, 9]);
    expect((v.settings.current().consoleBindings as Record<string, unknown>)["dhd-2"]).toEqual([5]);
  });

  it("choosing — Fader — empties the slot: −∞, ON and PFL off", () => {
    const v = view();
    v.connect([channel(1, { fader: -3, on: true, pfl1: true })]);
    expect(v.state.slots[0]).toMatchObject({ level: -3, on: true, pfl: true });
    v.state.choose_source(0, -1);
    flushSync();
    expect(v.state.slots[0]).toMatchObject({ level: -Infinity, on: false, pfl: false });
    expect(v.state.channel(0)).toBeUndefined();
  });

  it("Reset Layout binds a 5-channel console in order and empties slots 6 to 24, count unchanged", () => {
    const v = view({ consoleFaders: { "dhd-1": 10 } });
    v.connect(
      [4, 8, 15, 16, 23].map((id) => channel(id)),
      false,
    );
    v.adapter.bindings = [23, 23, 23, 23, 23, 23, 23, ...Array(17).fill(-1)];
    v.state.slots[6]!.on = true;
    v.state.reset_layout();
    flushSync();
    expect(v.adapter.bindings).toEqual([4, 8, 15, 16, 23, ...Array(19).fill(-1)]);
    expect(v.state.slots[6]!.on).toBe(false);
    expect(v.state.count).toBe(10);
  });
});

describe("following the console", () => {
  it("shows channel values, −∞ at -100 dB and below, and only for shown slots", () => {
    const v = view({ consoleFaders: { "dhd-1": 2 } });
    v.connect([channel(1, { fader: -100 }), channel(2, { fader: 3.5 }), channel(3, { fader: -6 })]);
    expect(v.state.slots.slice(0, 3).map((slot) => slot.level)).toEqual([-Infinity, 3.5, -Infinity]);
  });

  it("a held slot ignores the console until it is let go", () => {
    const v = view();
    v.connect([channel(1, { fader: -10 })]);
    v.state.hold(0, true);
    v.state.slots[0]!.level = -2;
    v.state.fader_moved(0, -2);
    v.adapter.faders[0]!.fader = -9;
    flushSync();
    expect(v.state.slots[0]!.level).toBe(-2);
    v.state.hold(0, false);
    flushSync();
    expect(v.state.slots[0]!.level).toBe(-9);
    expect(v.adapter.sent).toEqual([["fader", 1, -2]]);
  });

  it("a fader fully down goes out as -160; a slot without a channel sends nothing", () => {
    const v = view();
    v.connect([channel(6)]);
    v.state.fader_moved(0, -Infinity);
    v.state.fader_moved(1, -5);
    expect(v.adapter.sent).toEqual([["fader", 6, -160]]);
  });
});

describe("ON and PFL", () => {
  it("flip at once and send; without a channel they light and send nothing", () => {
    const v = view();
    v.connect([channel(3)]);
    v.state.toggle_on(0);
    v.state.toggle_pfl(0);
    v.state.toggle_on(1);
    expect(v.adapter.sent).toEqual([
      ["on", 3, true],
      ["pfl", 3, true],
    ]);
    expect(v.state.slots[1]!.on).toBe(true);
  });

  it("read-only switches cannot be pressed and still show the console's state", () => {
    const v = view();
    v.connect([channel(3, { pflWritable: false, onWritable: false, pfl1: true })]);
    expect(v.state.pfl_read_only(0)).toBe(true);
    expect(v.state.on_read_only(0)).toBe(true);
    expect(v.state.pfl_read_only(1)).toBe(false);
    v.state.toggle_pfl(0);
    v.state.toggle_on(0);
    expect(v.adapter.sent).toEqual([]);
    expect(v.state.slots[0]!.pfl).toBe(true);
    v.adapter.faders[0]!.pfl1 = false;
    flushSync();
    expect(v.state.slots[0]!.pfl).toBe(false);
  });
});

describe("reordering", () => {
  const row = {
    strips: Array.from({ length: 8 }, (_, i) => ({ left: i * 100, right: i * 100 + 99 })),
    top: 0,
    bottom: 500,
    scroll: 0,
  };

  function drag_strip(v: ReturnType<typeof view>, from: number, to_x: number, to_y = 100) {
    v.state.reorder_press(from, from * 100 + 50, 100, row);
    v.state.reorder_move(to_x, to_y, 0);
    return v.state.reorder_release();
  }

  function connected() {
    const v = view();
    v.connect([1, 2, 3, 4, 5, 6, 7, 8].map((id) => channel(id, { fader: -id })));
    return v;
  }

  it.each([
    [0, 250, [2, 1, 3, 4]],
    [3, 150, [1, 4, 2, 3]],
    [1, 150, [1, 2, 3, 4]],
  ])("dragging strip %s to x %s gives the order %j", (from, x, order) => {
    const v = connected();
    expect(drag_strip(v, from, x)).toBe(true);
    flushSync();
    expect(v.adapter.bindings.slice(0, 4)).toEqual(order);
    expect(v.state.slots.slice(0, 4).map((slot) => -slot.level)).toEqual(order);
  });

  it("a drop outside the row, or a press that moves under 4 pixels, changes nothing", () => {
    const v = connected();
    drag_strip(v, 0, 250, 600);
    v.state.reorder_press(0, 50, 100, row);
    v.state.reorder_move(52, 102, 0);
    expect(v.drag.active).toBe(false);
    v.state.reorder_release();
    expect(v.adapter.bindings.slice(0, 3)).toEqual([1, 2, 3]);
  });

  it("marks the source and the strip under the pointer while dragging, and stores the new order", () => {
    const v = connected();
    v.state.reorder_press(0, 50, 100, row);
    v.state.reorder_move(250, 100, 0);
    expect(v.state.drag_look(0)).toEqual({ source: true, target: false });
    expect(v.state.drag_look(2)).toEqual({ source: false, target: true });
    v.state.reorder_release();
    flushSync();
    expect(v.state.drag_look(0)).toEqual({ source: false, target: false });
    const stored = (v.settings.current().consoleBindings as Record<string, number[]>)["dhd-1"];
    expect(stored?.slice(0, 3)).toEqual([2, 1, 3]);
  });
});

describe("range and height", () => {
  it("takes the adapter's range, -60..10 without one, and faders of body − 196 pixels, at least 100", () => {
    const v = view();
    expect([v.state.fader_min, v.state.fader_max, v.state.fader_height]).toEqual([-60, 10, 204]);
    v.adapter.config = { faderMin: -80, faderMax: 12 };
    v.state.body_height = 250;
    expect([v.state.fader_min, v.state.fader_max, v.state.fader_height]).toEqual([-80, 12, 100]);
    v.adapter.config = {};
    expect([v.state.fader_min, v.state.fader_max]).toEqual([-60, 10]);
  });
});
