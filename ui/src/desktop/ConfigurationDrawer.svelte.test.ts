// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { flush, type FakeCore } from "../test_support/fake_core";

beforeAll(() => {
  // jsdom runs no animations; the drawer's transitions only need the call to exist.
  Element.prototype.animate ??= function () {
    const animation = { onfinish: null as null | (() => void), cancel() {}, finished: Promise.resolve() };
    queueMicrotask(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
});

const DEVICES = [
  { channels: 2, isDefault: true, name: "PGM_Out", rate: 48000 },
  { channels: 2, isDefault: false, name: "PFL_Out", rate: 44100 },
  { channels: 2, isDefault: false, name: '<img src=x onerror="alert(1)">', rate: 48000 },
];

let unmount_shown: (() => void) | undefined;
afterEach(() => {
  unmount_shown?.();
  unmount_shown = undefined;
  document.body.innerHTML = "";
});

async function show(settings: Record<string, unknown> = {}) {
  vi.resetModules();
  // The component runs on the runtime of the freshly loaded modules.
  const { flushSync, mount, unmount } = await import("svelte");
  const core: FakeCore = (await import("../test_support/fake_core")).install_fake_core();
  for (const cmd of ["save_settings", "desktop_connect", "desktop_set_outputs", "desktop_disconnect"])
    core.answer(cmd, () => null);
  core.answer("desktop_output_devices", () => DEVICES);
  const store = await import("../frame/settings_store");
  store.replace_settings(settings);
  const outputs = await import("../frame/desktop_outputs.svelte");
  outputs.restore_desktop_outputs(settings.desktopOutputs);
  const meter = await import("../frame/meter_design.svelte");
  const registry = await import("./desktop_registry.svelte");
  const { default: ConfigurationDrawer } = await import("./ConfigurationDrawer.svelte");
  const onclose = vi.fn();
  const target = document.createElement("div");
  document.body.append(target);
  const component = mount(ConfigurationDrawer, { target, props: { open: true, onclose } });
  unmount_shown = () => void unmount(component);
  flushSync();
  const tab = (name: string) =>
    [...target.querySelectorAll<HTMLElement>("[role=tab]")].find((t) => t.textContent?.trim() === name)!;
  const select = (id: string) => target.querySelector<HTMLSelectElement>(`#${id}`)!;
  const options = (id: string) =>
    [...select(id).options].map((o) => `${o.selected ? "*" : ""}${o.disabled ? "-" : ""}${o.text.trim()}`);
  const statuses = () => [...target.querySelectorAll("[role=status]")].map((s) => s.textContent);
  const audio = async () => {
    tab("Audio").click();
    flushSync();
    await flush();
    flushSync();
  };
  return {
    flushSync,
    core,
    target,
    onclose,
    tab,
    select,
    options,
    statuses,
    audio,
    outputs,
    meter,
    registry,
    store,
  };
}

describe("ConfigurationDrawer", () => {
  it("System tab: the meter design, applied to every surface and saved", async () => {
    const d = await show();
    expect(d.tab("System").getAttribute("aria-selected")).toBe("true");
    const radios = [...d.target.querySelectorAll<HTMLElement>("[role=radio]")];
    expect(radios.map((r) => [r.getAttribute("aria-label"), r.getAttribute("aria-checked")])).toEqual([
      ["Segments", "true"],
      ["Bar graph", "false"],
    ]);
    // -12 dBFS lights 8 segments, -20 lights 5.
    const lit = [...d.target.querySelectorAll(".column")].map(
      (column) =>
        [...column.querySelectorAll<HTMLElement>(".seg")].filter((s) => !s.style.background.includes("var"))
          .length,
    );
    expect(lit).toEqual([8, 5]);
    radios[1]!.click();
    d.flushSync();
    expect(d.meter.MeterDesignStore.design).toBe("bar");
    expect(d.store.get_settings().meterDesign).toBe("bar");
    expect(d.target.textContent).toContain("Applies to every surface at once.");
  });

  it("Audio tab on a first start: System default, PFL None, PGM on PFL off, Automatic", async () => {
    const d = await show();
    await d.audio();
    expect(d.core.calls.filter((c) => c.cmd === "desktop_output_devices")).toHaveLength(1);
    expect(d.options("config-pgm")).toEqual([
      "*System default — PGM_Out",
      "PGM_Out · 48 kHz",
      "PFL_Out · 44.1 kHz",
      '<img src=x onerror="alert(1)"> · 48 kHz',
    ]);
    expect(d.target.querySelector("img")).toBeNull();
    expect(d.options("config-pfl").slice(0, 2)).toEqual(["*None", "-PGM_Out · 48 kHz · PGM"]);
    expect(d.target.querySelector<HTMLInputElement>("[role=switch]")!.checked).toBe(false);
    expect(d.options("config-block")[0]).toBe("*Automatic (device default)");
    expect(d.statuses()).toEqual([]);
  });

  it("a stored PGM that is gone stays selected and marked; a stored block size of 100 is ignored", async () => {
    const d = await show({ desktopOutputs: { pgm: "USB Desk", pfl: 3, bufferFrames: 100 } });
    await d.audio();
    expect(d.options("config-pgm").at(-1)).toBe("*USB Desk — not connected");
    expect(d.options("config-pfl")[0]).toBe("*None");
    expect(d.options("config-block")[0]).toBe("*Automatic (device default)");
  });

  it("changes reach the store, the settings and the running mixer; PGM on PFL shows its note", async () => {
    const d = await show();
    const adapter = d.registry.desktop_adapter_for("desktop-1");
    adapter.config.connected = true;
    adapter.config.output = { name: "PGM_Out", rate: 48000, channels: 2, block: 480 };
    adapter.config.pfl = { name: "", rate: 0, channels: 0, block: 0, route: "off", pgmOnPfl: false };
    await d.audio();
    expect(d.statuses()).toEqual(["PGM_Out · 48 kHz · 2 ch", "480 frames · 10 ms"]);
    const pfl = d.select("config-pfl");
    pfl.value = "PFL_Out";
    pfl.dispatchEvent(new Event("change", { bubbles: true }));
    const toggle = d.target.querySelector<HTMLInputElement>("[role=switch]")!;
    toggle.click();
    d.flushSync();
    await flush();
    expect(d.outputs.DesktopOutputsStore.pfl).toBe("PFL_Out");
    expect(d.store.get_settings().desktopOutputs).toEqual({
      pgm: "",
      pfl: "PFL_Out",
      pgmOnPfl: true,
      bufferFrames: 0,
    });
    expect(d.core.calls.filter((c) => c.cmd === "desktop_set_outputs").map((c) => c.args)).toEqual([
      { coreId: "desktop-1", pgm: "", pfl: "PFL_Out", pgmOnPfl: false, bufferFrames: 0 },
      { coreId: "desktop-1", pgm: "", pfl: "PFL_Out", pgmOnPfl: true, bufferFrames: 0 },
    ]);
    expect(d.target.querySelector("[role=note]")?.textContent).toContain("use headphones");
  });

  it("closes on Escape, and keeps its tab for the next opening", async () => {
    const d = await show();
    await d.audio();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(d.onclose).toHaveBeenCalledOnce();
    const { ConfigDrawer } = await import("./config_drawer.svelte");
    expect(ConfigDrawer.tab).toBe("audio");
  });
});
