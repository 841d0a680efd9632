// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "../test_support/fake_core";

// Fresh modules for every case: the stores keep page-wide state. The fake core is installed into
// the freshly loaded transport module.
async function load_modules() {
  vi.resetModules();
  const core = (await import("../test_support/fake_core")).install_fake_core();
  core.answer("save_settings", () => null);
  return {
    core,
    prefs: await import("./preferences"),
    theme: await import("./theme.svelte"),
    lang: await import("./i18n/language.svelte"),
    meter: await import("./meter_design.svelte"),
    outputs: await import("./desktop_outputs.svelte"),
    settings: await import("./settings_store"),
  };
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.setAttribute("data-theme", "illetes");
  document.documentElement.setAttribute("data-mode", "dark");
  vi.useRealTimers();
});

async function restored(file: unknown) {
  const m = await load_modules();
  m.core.answer("load_settings", () => file);
  await m.prefs.restore_settings();
  return m;
}

describe("restore_settings", () => {
  it("lets settings.json win over storage and copies the values into storage", async () => {
    localStorage.setItem("tvl.theme", "deia");
    localStorage.setItem("tvl.lang", "fr");
    const m = await restored({ theme: "soller", mode: "light", lang: "nl", other: 1 });
    expect(m.theme.ThemeStore.id).toBe("soller");
    expect(m.theme.ThemeStore.mode).toBe("light");
    expect(m.lang.LanguageStore.lang).toBe("nl");
    expect(localStorage.getItem("tvl.theme")).toBe("soller");
    expect(localStorage.getItem("tvl.mode")).toBe("light");
    expect(localStorage.getItem("tvl.lang")).toBe("nl");
    expect(document.documentElement.getAttribute("data-theme")).toBe("soller");
    expect(document.documentElement.lang).toBe("nl");
    expect(m.settings.get_settings()).toEqual({ theme: "soller", mode: "light", lang: "nl", other: 1 });
    expect(m.core.calls.map((c) => c.cmd)).toEqual(["load_settings"]);
  });

  it.each([
    ["an unknown theme id", { theme: "Illetes" }, "illetes", "dark", "en"],
    ["a mode in capitals", { mode: "Light" }, "illetes", "dark", "en"],
    ["a language name instead of a code", { lang: "Deutsch" }, "illetes", "dark", "en"],
    ["values of the wrong kind", { theme: 3, mode: true, lang: ["de"] }, "illetes", "dark", "en"],
  ])("ignores %s", async (_name, file, id, mode, lang) => {
    const m = await restored(file);
    expect([m.theme.ThemeStore.id, m.theme.ThemeStore.mode, m.lang.LanguageStore.lang]).toEqual([
      id,
      mode,
      lang,
    ]);
  });

  it.each([
    ["Bar", "segments"],
    [undefined, "segments"],
    ["bar", "bar"],
  ])("meterDesign %s gives %s", async (value, expected) => {
    const m = await restored({ meterDesign: value });
    expect(m.meter.MeterDesignStore.design).toBe(expected);
  });

  it.each([
    ["bufferFrames 1000", { bufferFrames: 1000, pgm: "Out A" }, { bufferFrames: 0, pgm: "Out A" }],
    ["bufferFrames as text", { bufferFrames: "480", pfl: "Phones" }, { bufferFrames: 0, pfl: "Phones" }],
    [
      "pgm as a number",
      { pgm: 7, pgmOnPfl: true, bufferFrames: 960 },
      { pgm: "", pgmOnPfl: true, bufferFrames: 960 },
    ],
    ["null", null, { pgm: "", pfl: "", pgmOnPfl: false, bufferFrames: 0 }],
  ])("desktopOutputs with %s takes only the valid fields", async (_name, value, expected) => {
    const m = await restored({ desktopOutputs: value });
    const { pgm, pfl, pgmOnPfl, bufferFrames } = m.outputs.DesktopOutputsStore;
    expect({ pgm, pfl, pgmOnPfl, bufferFrames }).toMatchObject(expected);
  });

  it("queues no save, and a failing load changes nothing", async () => {
    const m = await load_modules();
    m.core.answer("load_settings", () => {
      throw "settings unreadable";
    });
    await m.prefs.restore_settings();
    await flush();
    expect(m.theme.ThemeStore.id).toBe("illetes");
    expect(m.core.calls.map((c) => c.cmd)).toEqual(["load_settings"]);
  });

  it("a file holding another JSON value leaves an empty object to save", async () => {
    const m = await restored([1, 2, 3]);
    expect(m.settings.get_settings()).toEqual({});
  });
});

describe("schedule_preference_save", () => {
  it("folds three theme changes within 400 ms into one save of the last state", async () => {
    const m = await restored({ keep: "me" });
    vi.useFakeTimers();
    for (const id of ["alaro", "deia", "sineu"]) {
      m.theme.set_theme(id);
      m.prefs.schedule_preference_save();
      vi.advanceTimersByTime(150);
    }
    m.lang.set_language("pt");
    vi.advanceTimersByTime(399);
    expect(m.core.calls.filter((c) => c.cmd === "save_settings")).toHaveLength(0);
    vi.advanceTimersByTime(1);
    vi.useRealTimers();
    await m.settings.SettingsStore.saves_settled();
    const saves = m.core.calls.filter((c) => c.cmd === "save_settings");
    expect(saves).toEqual([
      { cmd: "save_settings", args: { settings: { keep: "me", theme: "sineu", mode: "dark", lang: "pt" } } },
    ]);
  });

  it("is made at once when the program ends before the timer, and the flush waits for it", async () => {
    const m = await restored({ keep: "me" });
    vi.useFakeTimers();
    m.theme.set_mode("light");
    m.prefs.schedule_preference_save();
    vi.advanceTimersByTime(50);
    const flushed = m.prefs.flush_pending_saves();
    vi.useRealTimers();
    await flushed;
    const saves = m.core.calls.filter((c) => c.cmd === "save_settings");
    expect(saves).toEqual([
      {
        cmd: "save_settings",
        args: { settings: { keep: "me", theme: "illetes", mode: "light", lang: "en" } },
      },
    ]);
    await m.prefs.flush_pending_saves();
    expect(m.core.calls.filter((c) => c.cmd === "save_settings")).toHaveLength(1);
  });
});
