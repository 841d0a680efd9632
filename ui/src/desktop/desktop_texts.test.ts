import { afterEach, describe, expect, it } from "vitest";
import { DesktopOutputsStore } from "../frame/desktop_outputs.svelte";
import { idle_output, idle_pfl, type DesktopOutputStatus, type DesktopPflStatus } from "./desktop_rules";
import {
  block_status,
  desktop_error_text,
  desktop_status,
  pfl_route_text,
  pfl_status,
  pgm_status,
  type DesktopLinkStatus,
} from "./desktop_texts";

afterEach(() => (DesktopOutputsStore.pgm = ""));

const PGM: DesktopOutputStatus = { name: "PGM_Out", rate: 48000, channels: 2, block: 480 };
const PFL_DEVICE: DesktopPflStatus = {
  name: "PFL_Out",
  rate: 44100,
  channels: 2,
  block: 441,
  route: "device",
  pgmOnPfl: false,
};

function link(
  config: Partial<DesktopLinkStatus["config"]>,
  faders: DesktopLinkStatus["faders"] = [],
): DesktopLinkStatus {
  return {
    config: {
      connected: false,
      scanning: false,
      error: "",
      output: idle_output(),
      pfl: idle_pfl(),
      ...config,
    },
    faders,
  };
}

describe("error and PFL route texts", () => {
  it.each([
    ["busy", "The desktop mixer is already running on another surface."],
    ["no-output", "No audio output device found."],
    ["output-lost", "The audio output device is no longer available."],
    [
      "pgm-missing",
      "PGM output “USB <b>Desk</b>” is not connected. Choose another under ⋮ → Configuration → Audio.",
    ],
    ["no such channel", "no such channel"],
    ["toString", "toString"],
  ])("%s reads %s", (code, text) => {
    DesktopOutputsStore.pgm = "USB <b>Desk</b>";
    expect(desktop_error_text(code)).toBe(text);
  });

  it.each([
    ["conflict", "PFL output “Phones” is also the PGM output — PFL is silent. Choose another device."],
    ["missing", "PFL output “Phones” is not connected — PFL is silent."],
    ["failed", "PFL output “Phones” could not be opened — PFL is silent."],
    ["lost", "PFL output “Phones” is no longer available — PFL is silent."],
    ["off", ""],
    ["device", ""],
    ["", ""],
  ])("route %s reads %s", (route, text) => expect(pfl_route_text({ route, name: "Phones" })).toBe(text));
});

describe("the surface's status line", () => {
  const inputs = [
    { master: false, offline: false },
    { master: false, offline: true },
    { master: true, offline: false },
  ];

  it("reads the PGM, the PFL part, the inputs and the offline ones while connected", () => {
    const line = desktop_status(link({ connected: true, output: PGM, pfl: PFL_DEVICE }, inputs))!;
    expect(line.state).toBe("ok");
    expect(line.parts.map((p) => p.text).join("")).toBe("PGM_Out · 48 kHz · PFL PFL_Out · 2 ch · 1 offline");
  });

  it.each([
    [
      "off",
      " · PFL —",
      "idle",
      "No PFL output is chosen, so PFL keys are silent. Choose one under ⋮ → Configuration → Audio.",
    ],
    ["lost", " · PFL ✕", "problem", "PFL output “Phones” is no longer available — PFL is silent."],
    ["strange", " · PFL ✕", undefined, undefined],
  ])("PFL route %s", (route, text, tone, title) => {
    const pfl = { ...idle_pfl(), route, name: "Phones" };
    const part = desktop_status(link({ connected: true, output: PGM, pfl }))!.parts[1]!;
    expect([part.text, part.tone, part.title]).toEqual([text, tone, title]);
  });

  it("leaves the PFL part out without a route, and reads scanning, errors and nothing", () => {
    const parts = desktop_status(link({ connected: true, output: PGM }, inputs.slice(0, 1)))!.parts;
    expect(parts.map((p) => p.text).join("")).toBe("PGM_Out · 48 kHz · 1 ch");
    expect(desktop_status(link({ scanning: true }))).toEqual({
      state: "scanning",
      parts: [{ text: "Opening audio devices …" }],
    });
    expect(desktop_status(link({ error: "output-lost" }))).toEqual({
      state: "error",
      parts: [{ text: "The audio output device is no longer available." }],
    });
    expect(desktop_status(link({ connected: true, output: PGM, error: "output-lost" }))?.state).toBe("error");
    expect(desktop_status(link({}))).toBeUndefined();
  });
});

describe("the drawer's status lines", () => {
  it("show the running outputs and the block with its duration at the output's rate", () => {
    const running = link({ connected: true, output: PGM, pfl: PFL_DEVICE });
    expect(pgm_status(running)).toEqual({ text: "PGM_Out · 48 kHz · 2 ch", tone: "good" });
    expect(pfl_status(running)).toEqual({ text: "PFL_Out · 44.1 kHz · 2 ch", tone: "good" });
    expect(block_status(running)).toEqual({ text: "480 frames · 10 ms", tone: "good" });
    const at_44k = link({ connected: true, output: { name: "X", rate: 44100, channels: 2, block: 512 } });
    expect(block_status(at_44k)).toEqual({ text: "512 frames · 11.6 ms", tone: "good" });
  });

  it("show starting, a failure, a PFL problem, and nothing without an adapter or a block", () => {
    expect(pgm_status(link({ scanning: true }))).toEqual({ text: "Opening audio devices …", tone: "busy" });
    DesktopOutputsStore.pgm = "USB Desk";
    expect(pgm_status(link({ error: "pgm-missing" }))).toEqual({
      text: "PGM output “USB Desk” is not connected. Choose another under ⋮ → Configuration → Audio.",
      tone: "error",
    });
    const conflict = link({
      connected: true,
      output: PGM,
      pfl: { ...idle_pfl(), route: "conflict", name: "PGM_Out" },
    });
    expect(pfl_status(conflict)?.tone).toBe("error");
    expect(
      pfl_status(link({ connected: true, output: PGM, pfl: { ...idle_pfl(), route: "off" } })),
    ).toBeUndefined();
    expect(block_status(link({ connected: true, output: { ...PGM, block: 0 } }))).toBeUndefined();
    expect(block_status(link({ error: "busy", output: PGM }))).toBeUndefined();
    for (const status of [pgm_status, pfl_status, block_status]) expect(status(undefined)).toBeUndefined();
    expect(pgm_status(link({}))).toBeUndefined();
  });
});
