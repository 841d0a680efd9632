import { afterEach, describe, expect, it, vi } from "vitest";
import { flush } from "../test_support/fake_core";
import { fader, ID, live, page, TWO_SINES } from "../test_support/desktop_page";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("connecting", () => {
  it("starts the mixer with the stored outputs and mirrors its states", async () => {
    const p = await page();
    p.outputs.DesktopOutputsStore.pfl = "PFL_Out";
    p.outputs.DesktopOutputsStore.bufferFrames = 480;
    p.adapter.connect();
    expect(p.adapter.config.scanning).toBe(true);
    await flush();
    expect(p.calls("desktop_connect")).toEqual([
      { coreId: ID, pgm: "", pfl: "PFL_Out", pgmOnPfl: false, bufferFrames: 480 },
    ]);
    p.running();
    const { config, faders, bindings } = p.adapter;
    expect([config.connected, config.scanning, config.output.name, config.pfl.route]).toEqual([
      true,
      false,
      "PGM_Out",
      "device",
    ]);
    expect(faders.map((f) => [f.id, f.label, f.master, f.pflWritable])).toEqual([
      [0, "Sine_A", false, true],
      [1, "Sine_B", false, true],
      [2, "Master", true, false],
    ]);
    expect(bindings.slice(0, 4)).toEqual([0, 1, 2, -1]);
  });

  it("a refused connect shows its text; busy is not retried on an output change, other errors are", async () => {
    const p = await page();
    p.core.answer("desktop_connect", () => {
      throw "busy";
    });
    p.adapter.connect();
    await flush();
    expect([p.adapter.config.error, p.adapter.config.scanning]).toEqual(["busy", false]);
    p.registry.apply_desktop_outputs({ pgm: "PGM_Out" });
    await flush();
    expect(p.calls("desktop_connect")).toHaveLength(1);

    p.state({ error: "no-output" });
    p.registry.apply_desktop_outputs({ pgmOnPfl: true });
    await flush();
    expect(p.calls("desktop_connect")).toHaveLength(1);
    p.registry.apply_desktop_outputs({ pgm: "PGM_Out" });
    await flush();
    expect(p.calls("desktop_connect")).toHaveLength(2);
  });

  it("a disconnect right after connect is not undone by the connect's late failure", async () => {
    const p = await page();
    const release = p.core.hold("desktop_connect");
    p.core.answer("desktop_connect", () => {
      throw "busy";
    });
    p.adapter.connect();
    p.adapter.disconnect();
    release();
    await flush();
    expect(p.adapter.config.error).toBe("");
    expect(p.core.calls.map((c) => c.cmd)).toEqual(["desktop_connect", "desktop_disconnect"]);
  });

  it("after disconnect the channels go idle, keep their bindings, and the old session is not heard", async () => {
    const p = await live();
    p.adapter.disconnect();
    p.running();
    p.emit({ type: "levels", levels: [[-3, -3]] });
    expect(p.adapter.config.connected).toBe(false);
    expect(p.adapter.faders.map((f) => [f.label, f.fader, f.on])).toEqual([
      ["Sine_A", -Infinity, false],
      ["Sine_B", -Infinity, false],
      ["Master", -Infinity, false],
    ]);
    expect(p.adapter.faders[0]!.meter.input).toEqual([-160, -160]);
    expect(p.adapter.bindings.slice(0, 3)).toEqual([0, 1, 2]);
  });
});

describe("strip actions", () => {
  it.each([
    ["the bottom of the travel", -160, -Infinity, -160],
    ["just under the show threshold", -59.6, -Infinity, -59.6],
    ["a level", -12, -12, -12],
    ["no number", NaN, -Infinity, -60],
    ["infinity", Infinity, -Infinity, -60],
  ])("a fader at %s (%s dB) shows %s and sends %s", async (_name, db, shown, value) => {
    const p = await live();
    p.adapter.setFader(1, db);
    expect(p.adapter.faders[1]!.fader).toBe(shown);
    await flush();
    expect(p.sent()).toEqual([{ type: "setFader", ch: 1, value }]);
  });

  it("a fast drag keeps one command in flight per strip and the last level always arrives", async () => {
    const p = await live();
    const release = p.core.hold("desktop_send");
    for (const db of [-30, -25, -20, -15, -10]) p.adapter.setFader(0, db);
    p.adapter.setFader(1, -5);
    await flush();
    expect(p.sent()).toEqual([
      { type: "setFader", ch: 0, value: -30 },
      { type: "setFader", ch: 1, value: -5 },
    ]);
    release();
    await flush();
    expect(p.sent().slice(2)).toEqual([{ type: "setFader", ch: 0, value: -10 }]);
    expect(p.adapter._faderBusy.size).toBe(0);
  });

  it("ON and PFL go out with the strip's position in the mixer", async () => {
    const p = await live({ desktopIds: { "in:Sine_A": 5, "in:Sine_B": 3, ":master": 9 } });
    p.adapter.setOn(3, true);
    p.adapter.setPfl(3, true);
    p.adapter.setOn(9, false);
    p.adapter.setOn(42, true);
    await flush();
    expect(p.sent()).toEqual([
      { type: "setOn", ch: 1, value: true },
      { type: "setPfl", ch: 1, value: true },
      { type: "setOn", ch: 2, value: false },
    ]);
  });

  it("while not connected a touch neither sends nor saves, so the stored mix survives a lost device", async () => {
    const p = await live({ desktopMix: { "in:Sine_A": { fader: -12, on: true } } });
    p.state({ error: "output-lost" });
    expect(p.adapter.faders[0]!.fader).toBe(-Infinity);
    vi.useFakeTimers();
    p.adapter.setFader(0, 3);
    p.adapter.setOn(0, false);
    p.adapter.setPfl(0, true);
    vi.advanceTimersByTime(1000);
    vi.useRealTimers();
    await flush();
    expect(p.sent()).toEqual([]);
    expect(p.calls("save_settings")).toEqual([]);
    expect(p.store.get_settings().desktopMix).toEqual({ "in:Sine_A": { fader: -12, on: true } });
  });

  it("levels go to the strip at their position, and only while connected", async () => {
    const p = await live({ desktopIds: { "in:Sine_B": 0, "in:Sine_A": 1 } });
    p.emit({
      type: "levels",
      levels: [
        [-6, -7],
        [-20, -21],
        [-1, -2],
      ],
    });
    expect(p.adapter.faders.map((f) => [f.id, f.meter.input])).toEqual([
      [1, [-6, -7]],
      [0, [-20, -21]],
      [2, [-1, -2]],
    ]);
    p.state({ error: "output-lost" });
    p.emit({
      type: "levels",
      levels: [
        [0, 0],
        [0, 0],
        [0, 0],
      ],
    });
    expect(p.adapter.faders[0]!.meter.input).toEqual([-160, -160]);
  });
});

describe("the stored mix", () => {
  it("is saved 400 ms after the last change, every channel under its key, other entries kept", async () => {
    const p = await live({ desktopMix: { "in:Gone": { fader: 1, on: true } } });
    vi.useFakeTimers();
    p.adapter.setFader(0, -12);
    vi.advanceTimersByTime(300);
    p.adapter.setOn(0, true);
    vi.advanceTimersByTime(399);
    expect(p.store.get_settings().desktopMix).toEqual({ "in:Gone": { fader: 1, on: true } });
    vi.advanceTimersByTime(1);
    expect(p.store.get_settings().desktopMix).toEqual({
      "in:Gone": { fader: 1, on: true },
      "in:Sine_A": { fader: -12, on: true },
      "in:Sine_B": { fader: -20, on: false },
      ":master": { fader: 0, on: true },
    });
    p.adapter.setFader(1, -160);
    p.adapter.disconnect();
    expect((p.store.get_settings().desktopMix as Record<string, unknown>)["in:Sine_B"]).toEqual({
      fader: -60,
      on: false,
    });
  });

  it("is made at once when the program ends before its timer, in one save with the preferences", async () => {
    const p = await live();
    const { flush_pending_saves, schedule_preference_save } = await import("../frame/preferences");
    const { set_mode } = await import("../frame/theme.svelte");
    vi.useFakeTimers();
    p.adapter.setOn(0, true);
    p.adapter.setFader(0, -12);
    set_mode("light");
    schedule_preference_save();
    vi.advanceTimersByTime(100);
    const saves = () => p.calls("save_settings").length;
    const before = saves();
    const flushed = flush_pending_saves();
    vi.advanceTimersByTime(1000);
    vi.useRealTimers();
    await flushed;
    await flush();
    expect(saves()).toBe(before + 1);
    expect(p.calls("save_settings").at(-1)).toMatchObject({
      settings: { mode: "light", desktopMix: { "in:Sine_A": { fader: -12, on: true } } },
    });
  });

  it("is restored once per connect with the state's positions", async () => {
    const p = await page({
      desktopMix: { "in:Sine_B": { fader: -12, on: true }, ":master": { fader: -3, on: true } },
    });
    p.adapter.connect();
    p.state({ scanning: true });
    p.running();
    await flush();
    expect(p.sent()).toEqual([
      { type: "setFader", ch: 1, value: -12 },
      { type: "setOn", ch: 1, value: true },
      { type: "setFader", ch: 2, value: -3 },
      { type: "setOn", ch: 2, value: true },
    ]);
    expect(p.adapter.faders.map((f) => [f.fader, f.on])).toEqual([
      [-20, false],
      [-12, true],
      [-3, true],
    ]);
    p.running();
    await flush();
    expect(p.sent()).toHaveLength(4);
    p.adapter.connect();
    p.running();
    await flush();
    expect(p.sent()).toHaveLength(8);
  });
});

describe("a state the core built before a command arrived", () => {
  const SINE_B_AT = (level: number, on: boolean) => [
    TWO_SINES[0],
    fader({ id: 1, label: "Sine_B", fader: level, on }),
    TWO_SINES[2],
  ];

  it("neither undoes the restored mix nor lets a later save store the old values", async () => {
    vi.useFakeTimers();
    const p = await page({ desktopMix: { "in:Sine_B": { fader: -12, on: true } } });
    p.adapter.connect();
    await flush();
    const release = p.core.hold("desktop_send");
    p.running();
    p.running();
    expect(p.adapter.faders.map((f) => [f.fader, f.on])[1]).toEqual([-12, true]);
    p.adapter.setFader(0, -6);
    vi.advanceTimersByTime(400);
    expect((p.store.get_settings().desktopMix as Record<string, unknown>)["in:Sine_B"]).toEqual({
      fader: -12,
      on: true,
    });

    release();
    await flush();
    p.running(SINE_B_AT(-12, true));
    expect(p.adapter.faders.map((f) => [f.fader, f.on])[1]).toEqual([-12, true]);
    // Once answered, the core's word holds again.
    p.running(SINE_B_AT(-30, false));
    expect(p.adapter.faders.map((f) => [f.fader, f.on])[1]).toEqual([-30, false]);
  });

  it("does not throw back a fader or ON the user has just set", async () => {
    const p = await live();
    const release = p.core.hold("desktop_send");
    p.adapter.setFader(1, -7);
    p.adapter.setOn(1, true);
    p.running();
    expect(p.adapter.faders.map((f) => [f.fader, f.on])[1]).toEqual([-7, true]);
    release();
    await flush();
    expect([p.adapter._faderBusy.size, p.adapter._onInFlight.size]).toEqual([0, 0]);
  });
});

describe("stable identifiers", () => {
  it("a new device gets a new identifier; the others keep theirs and their slots", async () => {
    const p = await live();
    expect(p.store.get_settings().desktopIds).toEqual({ "in:Sine_A": 0, "in:Sine_B": 1, ":master": 2 });
    p.adapter.bindings = [1, 2, 0, ...Array(21).fill(-1)];
    p.adapter.connect();
    p.running([fader({ id: 0, label: "USB Mic" }), ...TWO_SINES.map((f) => ({ ...f, id: f.id + 1 }))]);
    expect(p.adapter.faders.map((f) => [f.id, f.label])).toEqual([
      [3, "USB Mic"],
      [0, "Sine_A"],
      [1, "Sine_B"],
      [2, "Master"],
    ]);
    expect(p.adapter.bindings.slice(0, 4)).toEqual([1, 2, 0, -1]);
    p.adapter.setOn(0, true);
    await flush();
    expect(p.sent()).toEqual([{ type: "setOn", ch: 1, value: true }]);
  });

  it("of two stored keys with one identifier, the second channel gets a new one", async () => {
    const p = await live({ desktopIds: { "in:Sine_A": 4, "in:Sine_B": 4, ":master": 1 } });
    expect(p.adapter.faders.map((f) => f.id)).toEqual([4, 5, 1]);
    expect(p.store.get_settings().desktopIds).toEqual({ "in:Sine_A": 4, "in:Sine_B": 5, ":master": 1 });
  });
});
