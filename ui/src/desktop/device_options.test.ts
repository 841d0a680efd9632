import { describe, expect, it } from "vitest";
import {
  block_options,
  current_pgm_name,
  pfl_options,
  pgm_options,
  read_devices,
  type DeviceOption,
} from "./device_options";

const DEVICES = read_devices([
  { channels: 2, isDefault: true, name: "PGM_Out", rate: 48000 },
  { channels: 2, isDefault: false, name: "PFL_Out", rate: 44100 },
  { channels: 0, isDefault: false, name: "Odd", rate: 0 },
  { name: 7 },
]);

const texts = (options: DeviceOption[]) => options.map((o) => [o.value, o.text, o.disabled]);

describe("the Audio tab's choices", () => {
  it("PGM: the system default naming the default device, each device with its rate", () => {
    expect(texts(pgm_options(DEVICES, "", true))).toEqual([
      ["", "System default — PGM_Out", false],
      ["PGM_Out", "PGM_Out · 48 kHz", false],
      ["PFL_Out", "PFL_Out · 44.1 kHz", false],
      ["Odd", "Odd", false],
    ]);
    expect(texts(pgm_options([], "", false))).toEqual([["", "System default", false]]);
  });

  it("a stored device that is not in the list stays, marked once the list has loaded", () => {
    expect(pgm_options(DEVICES, "USB Desk", false).at(-1)?.text).toBe("USB Desk");
    expect(pgm_options(DEVICES, "USB Desk", true).at(-1)).toEqual({
      value: "USB Desk",
      text: "USB Desk — not connected",
      disabled: false,
    });
    expect(pfl_options([], "Phones", "", true).at(-1)?.text).toBe("Phones — not connected");
  });

  it("PFL: None first, and the device that plays PGM cannot be chosen", () => {
    expect(texts(pfl_options(DEVICES, "", "PGM_Out", true))).toEqual([
      ["", "None", false],
      ["PGM_Out", "PGM_Out · 48 kHz · PGM", true],
      ["PFL_Out", "PFL_Out · 44.1 kHz", false],
      ["Odd", "Odd", false],
    ]);
  });

  it("the PGM in use: the running output, else the stored choice, else the default device", () => {
    const running = { connected: true, output: { name: "PFL_Out" } };
    expect(current_pgm_name(running, "X", DEVICES)).toBe("PFL_Out");
    expect(current_pgm_name({ ...running, connected: false }, "X", DEVICES)).toBe("X");
    expect(current_pgm_name(undefined, "", DEVICES)).toBe("PGM_Out");
    expect(current_pgm_name(undefined, "", [])).toBe("");
  });

  it("block sizes with their durations at 48 kHz", () => {
    expect(block_options().map((o) => o.text)).toEqual([
      "Automatic (device default)",
      "128 frames · 2.7 ms",
      "256 frames · 5.3 ms",
      "480 frames · 10 ms",
      "512 frames · 10.7 ms",
      "960 frames · 20 ms",
      "1024 frames · 21.3 ms",
      "2048 frames · 42.7 ms",
    ]);
  });
});
