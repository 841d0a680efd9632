import { afterEach, describe, expect, it, vi } from "vitest";
import { run_startup, STARTUP_WARNING, type StartupSteps } from "./startup";

function steps_recording(fail: Partial<Record<keyof StartupSteps, string>> = {}) {
  const order: string[] = [];
  const progress: number[] = [];
  const step = (name: keyof StartupSteps) => async () => {
    order.push(name);
    if (fail[name]) throw new Error(fail[name]);
  };
  const steps: StartupSteps = {
    load_theme: () => void order.push("load_theme"),
    show_main_window: step("show_main_window"),
    restore_settings: step("restore_settings"),
    listen_desktop_events: step("listen_desktop_events"),
    listen_mcu_events: step("listen_mcu_events"),
    listen_dhd_events: step("listen_dhd_events"),
    listen_ember_events: step("listen_ember_events"),
    load_surfaces: step("load_surfaces"),
    probe_news: async () => {
      order.push(`probe_news@${progress.at(-1)}`);
      if (fail.probe_news) throw new Error(fail.probe_news);
    },
    silent_update_check: async () => void order.push(`silent_update_check@${progress.at(-1)}`),
  };
  return { steps, order, progress, set_progress: (value: number) => void progress.push(value) };
}

afterEach(() => vi.restoreAllMocks());

describe("run_startup", () => {
  it("installs every listener before the surfaces connect, then probes and checks", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const r = steps_recording();
    await run_startup(r.steps, r.set_progress);
    expect(r.order).toEqual([
      "load_theme",
      "show_main_window",
      "restore_settings",
      "listen_desktop_events",
      "listen_mcu_events",
      "listen_dhd_events",
      "listen_ember_events",
      "load_surfaces",
      "probe_news@15",
      "silent_update_check@75",
    ]);
    expect(r.progress).toEqual([15, 75, 100]);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    ["a failing window show", { show_main_window: "no window" }, 3, false],
    ["a failing desktop listener", { listen_desktop_events: "no events" }, 3, false],
    ["a failing DHD listener", { listen_dhd_events: "no events" }, 1, true],
    ["failing surfaces", { load_surfaces: "broken list" }, 1, true],
    ["a failing news probe", { probe_news: "boom" }, 2, true],
  ] as const)("with %s", async (_name, fail, progress_steps, warns) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const r = steps_recording(fail);
    await run_startup(r.steps, r.set_progress);
    expect(r.progress.at(-1)).toBe(100);
    expect(r.progress).toHaveLength(progress_steps);
    expect(r.order).toContain("load_surfaces");
    if (warns) {
      expect(warn).toHaveBeenCalledTimes(1);
      expect(warn.mock.calls[0]![0]).toBe(STARTUP_WARNING);
      expect(warn.mock.calls[0]![1]).toBe(Object.values(fail)[0]);
    } else {
      expect(warn).not.toHaveBeenCalled();
    }
  });

  it("a failing listener stops the listeners after it and skips the news probe and update check", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const r = steps_recording({ listen_mcu_events: "no bridge" });
    await run_startup(r.steps, r.set_progress);
    expect(r.order.slice(4)).toEqual(["listen_mcu_events", "load_surfaces"]);
    expect(r.progress).toEqual([100]);
  });

  it("skips the slots no module has filled", async () => {
    const progress: number[] = [];
    await run_startup(
      { load_theme: () => {}, show_main_window: async () => null, restore_settings: async () => {} },
      (value) => progress.push(value),
    );
    expect(progress).toEqual([15, 75, 100]);
  });
});
