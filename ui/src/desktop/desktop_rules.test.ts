import { describe, expect, it } from "vitest";
import {
  assign_ids,
  block_ms,
  desktop_outgoing_level,
  desktop_shown_level,
  desktop_strip_key,
  mix_entry,
  rate_khz,
  read_channels,
  read_pfl,
} from "./desktop_rules";

describe("fader levels", () => {
  it.each([
    [0, 0],
    [-12.4, -12.4],
    [-59.4, -59.4],
    [-59.5, -Infinity],
    [-59.6, -Infinity],
    [-60, -Infinity],
    [-160, -Infinity],
    [10, 10],
    [-Infinity, -Infinity],
    [NaN, -Infinity],
    [Infinity, -Infinity],
  ])("%s dB shows as %s", (db, shown) => expect(desktop_shown_level(db)).toBe(shown));

  it.each([
    [-160, -160],
    [-59.6, -59.6],
    [3, 3],
    [-Infinity, -60],
    [Infinity, -60],
    [NaN, -60],
  ])("%s dB leaves as %s", (db, sent) => expect(desktop_outgoing_level(db)).toBe(sent));
});

describe("strip keys and identifiers", () => {
  it("keys follow the device label; the Master has its own", () => {
    expect(desktop_strip_key({ master: false, label: "Sine_A" })).toBe("in:Sine_A");
    expect(desktop_strip_key({ master: false, label: "USB (2)" })).toBe("in:USB (2)");
    expect(desktop_strip_key({ master: true, label: "Master" })).toBe(":master");
  });

  it.each([
    ["nothing stored", ["in:A", "in:B", ":master"], undefined, [0, 1, 2], true],
    ["all stored", ["in:A", ":master"], { "in:A": 4, ":master": 2 }, [4, 2], false],
    [
      "a new device above the largest",
      ["in:A", "in:New", ":master"],
      { "in:A": 0, ":master": 7 },
      [0, 8, 7],
      true,
    ],
    ["a duplicate goes to the second", ["in:A", "in:B"], { "in:A": 3, "in:B": 3 }, [3, 4], true],
    [
      "non-integers are replaced",
      ["in:A", "in:B", "in:C"],
      { "in:A": 1.5, "in:B": -1, "in:C": "2" },
      [0, 1, 2],
      true,
    ],
    ["ids of absent devices stay reserved", ["in:B"], { "in:A": 5 }, [6], true],
    ["a settings value that is no object", ["in:A"], [1, 2], [0], true],
  ])("%s", (_name, keys, stored, ids, changed) => {
    const result = assign_ids(keys, stored);
    expect(result.ids).toEqual(ids);
    expect(result.changed).toBe(changed);
    keys.forEach((key, i) => expect(result.stored[key]).toBe(ids[i]));
  });

  it("keeps the entries of devices not in the list", () => {
    expect(assign_ids(["in:B"], { "in:A": 0 }).stored).toEqual({ "in:A": 0, "in:B": 1 });
  });
});

describe("reading the mixer's reports", () => {
  it("takes the fader objects with a position and reads each field by its kind", () => {
    const channels = read_channels([
      {
        channels: 2,
        fader: -12.4,
        id: 0,
        label: "Sine_A",
        master: false,
        offline: false,
        on: true,
        pfl: false,
        rate: 48000,
      },
      { id: "1", label: "bad" },
      "x",
      {
        channels: 2,
        fader: 0,
        id: 1,
        label: "Master",
        master: true,
        offline: false,
        on: true,
        pfl: false,
        rate: 48000,
      },
    ]);
    expect(channels.map((c) => [c.id, c.label, c.fader, c.on, c.master])).toEqual([
      [0, "Sine_A", -12.4, true, false],
      [1, "Master", 0, true, true],
    ]);
    expect(read_channels("faders")).toEqual([]);
  });

  it("reads a PFL object, and an absent one as no route", () => {
    expect(
      read_pfl({ block: 0, channels: 2, name: "PFL_Out", pgmOnPfl: true, rate: 44100, route: "device" }),
    ).toEqual({
      block: 0,
      channels: 2,
      name: "PFL_Out",
      pgmOnPfl: true,
      rate: 44100,
      route: "device",
    });
    expect(read_pfl(undefined).route).toBe("");
  });

  it("reads a stored mix entry field by field", () => {
    const mix = { "in:A": { fader: -12, on: true }, "in:B": { fader: "x", on: true }, "in:C": 3 };
    expect(mix_entry(mix, "in:A")).toEqual({ fader: -12, on: true });
    expect(mix_entry(mix, "in:B")).toEqual({ on: true });
    expect(mix_entry(mix, "in:C")).toBeUndefined();
    expect(mix_entry(mix, "in:D")).toBeUndefined();
  });
});

describe("rates and durations", () => {
  it.each([
    [48000, "48 kHz"],
    [44100, "44.1 kHz"],
    [96000, "96 kHz"],
    [22050, "22.1 kHz"],
    [0, "0 kHz"],
  ])("%s Hz reads %s", (rate, text) => expect(rate_khz(rate)).toBe(text));

  it.each([
    [128, 48000, "2.7 ms"],
    [256, 48000, "5.3 ms"],
    [480, 48000, "10 ms"],
    [512, 48000, "10.7 ms"],
    [960, 48000, "20 ms"],
    [1024, 48000, "21.3 ms"],
    [2048, 48000, "42.7 ms"],
    [512, 44100, "11.6 ms"],
  ])("%s frames at %s Hz last %s", (frames, rate, text) => expect(block_ms(frames, rate)).toBe(text));
});
