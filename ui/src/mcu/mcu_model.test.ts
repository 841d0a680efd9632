import { afterEach, describe, expect, it } from "vitest";
import { flush, install_fake_core } from "../test_support/fake_core";
import { decode_timecode, encode_device_call, encode_timecode, write_row } from "./mackie";
import { drop_mcu_model, initial_state, McuModel, mcu_model_for, mcu_model_get } from "./mcu_model.svelte";

const hex = (text: string) => text.split(" ").map((byte) => parseInt(byte, 16));
const spaces = (n: number) => " ".repeat(n);

function model_after(...messages: string[]): McuModel {
  const model = new McuModel("desktop-1");
  for (const message of messages) model.processMidi(hex(message));
  return model;
}

describe("McuModel decoding", () => {
  it.each([
    ["E3 00 40", 3, 8192],
    ["E0 7F 7F", 0, 16383],
    ["E8 7F 7F", 8, 16383],
    ["E7 01 00", 7, 1],
    ["E2 7F 00", 2, 127],
  ])("pitch bend %s sets fader %i to %i", (message, fader, position) => {
    const faders = initial_state().faders;
    faders[fader] = position;
    expect(model_after(message).state.faders).toEqual(faders);
  });

  it.each(["EF 00 40", "E9 00 40", "E3 00", "E3"])("%s changes no fader", (message) => {
    expect(model_after(message).state).toEqual(initial_state());
  });

  it("reads touch and button notes into the touch state and the lit buttons", () => {
    const model = model_after("90 68 7F", "90 18 7F");
    expect(model.state.faderTouched[0]).toBe(true);
    expect(model.ledMap[104]).toBe(true);
    expect(model.ledMap[24]).toBe(true);
    expect(model.state.leds).toEqual([
      { btn: 104, on: true },
      { btn: 24, on: true },
    ]);
    for (const release of ["90 68 00", "80 68 40"]) {
      const released = model_after("90 68 7F", release);
      expect(released.state.faderTouched[0]).toBe(false);
      expect(released.ledMap[104]).toBe(false);
      expect(released.state.leds).toEqual([{ btn: 104, on: false }]);
    }
    expect(model_after("90 70 7F").state.faderTouched[8]).toBe(true);
    expect(model_after("90 71 7F").state.faderTouched).toEqual(initial_state().faderTouched);
    // A note that was never lit leaves no entry when it goes dark.
    expect(model_after("80 10 00").state.leds).toEqual([]);
  });

  it.each([
    ["D3 5C", 5, 12],
    ["D0 07", 0, 7],
    ["D1 70", 7, 0],
  ])("channel pressure %s sets meter %i to step %i", (message, strip, step) => {
    const meters = initial_state().meters;
    meters[strip] = step;
    expect(model_after(message).state.meters).toEqual(meters);
  });

  it.each(["D3 5E", "D3 5D", "D3 5F", "D3"])("%s changes no meter", (message) => {
    expect(model_after(message).state.meters).toEqual(initial_state().meters);
  });

  it("reads V-Pot rings from controllers 48 to 55 only", () => {
    expect(model_after("B0 32 4A").state.vpot[2]).toEqual({ ch: 2, pos: 10, mode: 4 });
    expect(model_after("B0 37 7F").state.vpot[7]).toEqual({ ch: 7, pos: 15, mode: 7 });
    expect(model_after("B0 2F 4A", "B0 38 4A", "B0 32").state.vpot).toEqual(initial_state().vpot);
  });

  it.each([
    ["F0 00 00 66 14 12 38 48 69 F7", "Hi" + spaces(54), spaces(56)],
    ["F0 00 00 66 14 12 00 48 69 F7", spaces(56), "Hi" + spaces(54)],
    ["F0 00 00 66 14 12 36 4B 69 63 6B F7", spaces(56), spaces(54) + "Ki"],
    ["F0 00 00 66 14 12 6F 4B 69 F7", spaces(55) + "K", spaces(56)],
    ["F0 00 00 66 14 12 70 4B 69 F7", spaces(56), spaces(56)],
    ["F0 00 00 66 14 12 07 41 09 42 F7", spaces(56), spaces(7) + "A B" + spaces(46)],
    ["F0 00 00 66 14 12 07 F7", spaces(56), spaces(56)],
    ["F0 00 00 66 15 12 00 48 69 F7", spaces(56), spaces(56)],
    ["F0 00 00 67 14 12 00 48 69 F7", spaces(56), spaces(56)],
  ])("LCD %s", (message, lcdLine0, lcdLine1) => {
    const model = model_after(message);
    expect(model.state.lcdLine0).toBe(lcdLine0);
    expect(model.state.lcdLine1).toBe(lcdLine1);
  });

  it.each([
    // Every one of the ten digits stays on the display; colons come on top.
    ["F0 00 00 66 14 10 03 02 41 00 0F 0F 0F 0F 0F 0F F7", spaces(6) + "01:23"],
    ["F0 00 00 66 14 10 00 01 42 03 44 05 46 07 48 09 F7", "98:76:54:32:10"],
    ["F0 00 00 66 14 10 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F F7", spaces(10)],
    ["F0 00 00 66 14 10 03 02 41 00 0F 0F 0F 0F 0F F7", spaces(10)],
  ])("timecode %s", (message, timecode) => {
    expect(model_after(message).state.timecode).toBe(timecode);
  });

  it("ignores other statuses, device queries and messages that are not bytes", () => {
    const model = model_after(
      "F8",
      "FA",
      "C0 05",
      "A0 10 20",
      "F0 00 00 66 14 00 F7",
      "F0 00 00 66 14 13 00 F7",
    );
    model.processMidi([]);
    model.processMidi([0x90, 300, 127]);
    model.processMidi([0x90, "104", 127]);
    expect(model.state).toEqual(initial_state());
    expect(model.ledMap.some(Boolean)).toBe(false);
  });

  it("forgets everything the workstation set when reset or switched", () => {
    const model = model_after("E3 00 40", "90 18 7F", "D3 5C", "F0 00 00 66 14 12 00 48 69 F7");
    model.setMcuMode(true);
    expect(model.state).toEqual(initial_state());
    expect(model.ledMap.some(Boolean)).toBe(false);
    expect(model.mcuActive.active).toBe(true);
  });
});

describe("encode_device_call", () => {
  it.each([
    ["/api/mirevo/fader", { ch: 2, val: 12288 }, "E2 00 60"],
    ["/api/mirevo/fader", { ch: 8, val: 16383 }, "E8 7F 7F"],
    ["/api/mirevo/fader", { ch: 17, val: 16384 }, "E1 00 00"],
    ["/api/mirevo/led", { btn: 24, on: true }, "90 18 7F"],
    ["/api/mirevo/led", { btn: 200, on: false }, "90 48 00"],
    ["/api/mirevo/meter", { ch: 5, level: 12 }, "D0 5C"],
    ["/api/mirevo/meter", { ch: 9, level: 17 }, "D0 11"],
    ["/api/mirevo/vpot", { ch: 2, pos: 10, mode: 4, center: true }, "B0 32 0A"],
  ])("%s %j sends %s", (call, args, bytes) => {
    expect(encode_device_call(call, args)).toEqual(hex(bytes));
  });

  it.each([
    ["01:23", "03 02 41 00 0F 0F 0F 0F 0F 0F"],
    ["", "0F 0F 0F 0F 0F 0F 0F 0F 0F 0F"],
    ["1:02:03:04:05", "05 00 44 00 43 00 42 00 41 0F"],
    // Only the ten rightmost digits fit.
    ["12345678901", "01 00 09 08 07 06 05 04 03 02"],
    ["a1:b", "0F 41 0F 0F 0F 0F 0F 0F 0F 0F"],
  ])("timecode %s", (text, slots) => {
    expect(encode_device_call("/api/mirevo/display", { timecode: text })).toEqual(
      hex(`F0 00 00 66 14 10 ${slots} F7`),
    );
  });

  it("writes a whole LCD row, padded or cut to 56 characters", () => {
    const lower = encode_device_call("/api/mirevo/display", { line: 0, text: "Kick" });
    expect(lower).toHaveLength(64);
    expect(lower.slice(0, 7)).toEqual(hex("F0 00 00 66 14 12 38"));
    expect(lower.slice(7, 11)).toEqual(hex("4B 69 63 6B"));
    expect(lower.slice(11, 63).every((code) => code === 0x20)).toBe(true);
    expect(lower[63]).toBe(0xf7);
    const upper = encode_device_call("/api/mirevo/display", { line: 1, text: "é".repeat(60) });
    expect(upper).toHaveLength(64);
    expect(upper[6]).toBe(0);
    expect(upper[7]).toBe(0xe9 & 0x7f);
  });

  it.each([
    ["/api/mirevo/display", { line: 2, text: "x" }],
    ["/api/mirevo/display", {}],
    ["/api/mirevo/color", { colors: [] }],
    ["/api/mirevo/init", {}],
    ["/api/other", { ch: 1, val: 2 }],
  ])("%s %j sends nothing", (call, args) => {
    expect(encode_device_call(call, args)).toEqual([]);
  });

  it("reads back what it encodes", () => {
    for (const text of ["01:23", "12:34:56:78", "1234567890", "9:87:65:43:210"]) {
      expect(decode_timecode(encode_timecode(text)).trim()).toBe(text);
    }
    expect(write_row("abc", 1, "XYZ")).toBe("aXYZ" + spaces(52));
    expect(write_row("abc", 56, "XYZ")).toBe("abc");
    expect(write_row("abc", -1, "XYZ")).toBe("abc");
  });
});

describe("McuModel sending", () => {
  afterEach(() => drop_mcu_model("desktop-1"));

  it("sends only in MCU mode, and never changes its own state", async () => {
    const core = install_fake_core();
    core.answer("mcu_send", () => null);
    const model = mcu_model_for("desktop-1");
    model.setFader(2, 12288);
    model.setLine(2, "nothing");
    await flush();
    expect(core.calls).toEqual([]);

    model.setMcuMode(true);
    model.setFader(2, 12288);
    model.setLed(0, true);
    model.setLine(2, "nothing");
    model.setTimecode("01:23");
    model.setChName(0, "Kick");
    model.setColors([]);
    model.init();
    await flush();
    expect(core.calls.map((call) => call.args)).toEqual([
      { coreId: "desktop-1", bytes: hex("E2 00 60") },
      { coreId: "desktop-1", bytes: hex("90 00 7F") },
      { coreId: "desktop-1", bytes: hex("F0 00 00 66 14 10 03 02 41 00 0F 0F 0F 0F 0F 0F F7") },
    ]);
    expect(model.state.faders[2]).toBe(0);
    expect(model.ledMap[0]).toBe(false);
  });

  it("survives a failing send", async () => {
    install_fake_core();
    const model = mcu_model_for("desktop-1");
    model.setMcuMode(true);
    model.setLed(5, true);
    await flush();
    expect(mcu_model_get("desktop-1")).toBe(model);
  });
});
