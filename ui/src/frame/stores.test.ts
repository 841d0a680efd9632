import { beforeEach, describe, expect, it } from "vitest";
import { install_fake_core, type FakeCore } from "../test_support/fake_core";
import { DesktopOutputsStore, save_desktop_outputs } from "./desktop_outputs.svelte";
import { DrawerState, open_about, close_about, open_configuration } from "./drawers.svelte";
import { MeterDesignStore, set_meter_design } from "./meter_design.svelte";
import { SettingsStore } from "./settings_store";

let core: FakeCore;
const saved = () =>
  core.calls.filter((c) => c.cmd === "save_settings").map((c) => c.args.settings as Record<string, unknown>);

beforeEach(() => {
  core = install_fake_core();
  core.answer("save_settings", () => null);
  SettingsStore.replace_settings({ coresList: [] });
});

describe("page-wide stores", () => {
  it("set_meter_design saves even when the value does not change", async () => {
    set_meter_design("segments");
    set_meter_design("segments");
    await SettingsStore.saves_settled();
    expect(MeterDesignStore.design).toBe("segments");
    expect(saved()).toEqual([
      { coresList: [], meterDesign: "segments" },
      { coresList: [], meterDesign: "segments" },
    ]);
  });

  it("save_desktop_outputs stores the given fields and saves all four in order", async () => {
    save_desktop_outputs({ pfl: "Phones", bufferFrames: 480 });
    await SettingsStore.saves_settled();
    expect(DesktopOutputsStore.pfl).toBe("Phones");
    const outputs = saved()[0]!.desktopOutputs as Record<string, unknown>;
    expect(Object.entries(outputs)).toEqual([
      ["pgm", ""],
      ["pfl", "Phones"],
      ["pgmOnPfl", false],
      ["bufferFrames", 480],
    ]);
  });

  it("drawer flags open and close independently", () => {
    open_about();
    open_configuration();
    close_about();
    expect([DrawerState.about.open, DrawerState.configuration.open, DrawerState.manual.open]).toEqual([
      false,
      true,
      false,
    ]);
  });
});
