import { describe, expect, it } from "vitest";
import {
  bind_first_channels,
  make_idle,
  new_bindings,
  new_console_config,
  type ConsoleFader,
} from "./console_adapter";
import { console_command_text } from "./console_command";

const fader = (id: number): ConsoleFader => ({
  id,
  label: `F${id}`,
  fader: -3,
  on: true,
  pfl1: true,
  pfl2: true,
  solo: true,
  meter: { input: [-10, -11], afl: [-12, -13] },
});

describe("console adapter records", () => {
  it("start empty: 24 unbound slots, range -60 to +10, nothing connected", () => {
    expect(new_bindings()).toEqual(Array(24).fill(-1));
    expect(new_console_config()).toEqual({
      host: "",
      token: "",
      connected: false,
      scanning: false,
      error: "",
      faderMin: -60,
      faderMax: 10,
    });
  });

  it("an idle channel keeps its id and label and shows fully down, off and silent", () => {
    const channel = fader(7);
    make_idle(channel);
    expect(channel).toEqual({
      id: 7,
      label: "F7",
      fader: -Infinity,
      on: false,
      pfl1: false,
      pfl2: false,
      solo: false,
      meter: { input: [-160, -160], afl: [-160, -160] },
    });
  });

  it("binds the first 24 channels only while no slot is bound", () => {
    const many = Array.from({ length: 30 }, (_, i) => fader(i * 2));
    const fresh = new_bindings();
    bind_first_channels(fresh, many);
    expect(fresh).toEqual(Array.from({ length: 24 }, (_, i) => i * 2));

    const few = new_bindings();
    bind_first_channels(few, [fader(5), fader(9)]);
    expect(few.slice(0, 3)).toEqual([5, 9, -1]);

    const chosen = new_bindings();
    chosen[3] = 42;
    bind_first_channels(chosen, many);
    expect(chosen).toEqual(Object.assign(Array(24).fill(-1), { 3: 42 }));
  });
});

describe("console command", () => {
  it.each([
    [{ type: "setOn", ch: 3, value: true } as const, '{"type":"setOn","ch":3,"value":true}'],
    [{ type: "setPfl", ch: 0, value: false } as const, '{"type":"setPfl","ch":0,"value":false}'],
    [{ type: "setFader", ch: 1, value: -6.5 } as const, '{"type":"setFader","ch":1,"value":-6.5}'],
    [{ type: "setFader", ch: 1, value: -Infinity } as const, '{"type":"setFader","ch":1,"value":-160}'],
  ])("%j is written compactly in key order", (command, text) => {
    expect(console_command_text(command)).toBe(text);
  });

  it("a level that is no number makes no command", () => {
    expect(console_command_text({ type: "setFader", ch: 1, value: Number.NaN })).toBeUndefined();
  });
});
