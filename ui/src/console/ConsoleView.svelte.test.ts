// @vitest-environment jsdom
import { flushSync, mount, unmount } from "svelte";
import { afterEach, describe, expect, it } from "vitest";
import { MeterDesignStore } from "../frame/meter_design.svelte";
import { SettingsStore } from "../frame/settings_store";
import { install_fake_core } from "../test_support/fake_core";
import ConsoleView from "./ConsoleView.svelte";
import type { ViewAdapter, ViewFader } from "./view_adapter";

class FakeAdapter implements ViewAdapter {
  config = $state({ faderMin: -60, faderMax: 10 });
  faders = $state<ViewFader[]>([]);
  bindings = $state<number[]>(Array(24).fill(-1));
  sent: unknown[] = [];
  setFader = (id: number, db: number) => void this.sent.push(["fader", id, db]);
  setOn = (id: number, on: boolean) => void this.sent.push(["on", id, on]);
  setPfl = (id: number, pfl: boolean) => void this.sent.push(["pfl", id, pfl]);
}

// jsdom lays nothing out; the view's measuring only needs the observer to exist.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

let component: Record<string, unknown> | undefined;
afterEach(() => {
  if (component) unmount(component);
  component = undefined;
  document.body.innerHTML = "";
  MeterDesignStore.design = "segments";
});

function show(adapter: FakeAdapter, showMeter = true) {
  const core = install_fake_core();
  core.answer("save_settings", () => null);
  SettingsStore.replace_settings({});
  const target = document.createElement("div");
  document.body.append(target);
  component = mount(ConsoleView, { target, props: { coreId: "dhd-7", adapter, showMeter } });
  flushSync();
  return target;
}

const strips = (target: HTMLElement) => [...target.querySelectorAll<HTMLElement>("[data-strip]")];

describe("ConsoleView", () => {
  it("before any channel: 8 strips, disabled source lists saying Not connected", () => {
    const target = show(new FakeAdapter());
    expect(strips(target)).toHaveLength(8);
    const list = target.querySelector<HTMLSelectElement>("select[aria-label='Strip 1']")!;
    expect(list.disabled).toBe(true);
    expect(list.title).toBe("Not connected");
    expect([...list.options].map((o) => o.text)).toEqual(["— Fader —"]);
  });

  it("lists channel labels as text, never as markup, and shows bound channels", () => {
    const adapter = new FakeAdapter();
    const target = show(adapter);
    adapter.faders = [
      { id: 1, label: "<b>Mic</b><img src=x onerror=alert(1)>", fader: -5, on: true, pfl1: false },
      { id: 2, label: "Line & Co", fader: 0, on: false, pfl1: true, pflWritable: false },
    ];
    adapter.bindings = [2, 1, ...Array(22).fill(-1)];
    flushSync();
    expect(strips(target)).toHaveLength(2);
    const list = target.querySelector<HTMLSelectElement>("select[aria-label='Strip 2']")!;
    expect([...list.options].map((o) => o.text)).toEqual([
      "— Fader —",
      "<b>Mic</b><img src=x onerror=alert(1)>",
      "Line & Co",
    ]);
    expect(list.title).toBe("SHIFT+drag to reorder");
    expect(list.value).toBe("1");
    expect(target.querySelector("img, b")).toBeNull();
    const pfl = strips(target)[0]!.querySelector<HTMLButtonElement>("button[aria-label='PFL']")!;
    expect(pfl.disabled).toBe(true);
    expect(pfl.getAttribute("aria-pressed")).toBe("true");
    expect(pfl.title).toBe("PFL / Cue — read-only on this device (indicator only)");
    const on = [...strips(target)[1]!.querySelectorAll("button")].find((b) => b.textContent === "On")!;
    expect(on.getAttribute("aria-pressed")).toBe("true");
    expect(on.title).toBe("Channel on/off");
  });

  it("draws two 12-segment columns, or a bar meter, or no meter without metering", () => {
    const adapter = new FakeAdapter();
    adapter.faders = [{ id: 1, label: "A", fader: 0, on: false, pfl1: false, meter: { input: [-12, -36] } }];
    adapter.bindings = [1, ...Array(23).fill(-1)];
    let target = show(adapter);
    const columns = strips(target)[0]!.querySelectorAll(".segments");
    expect(columns).toHaveLength(2);
    expect(columns[0]!.querySelectorAll(".seg")).toHaveLength(12);
    expect(columns[0]!.querySelectorAll(".seg.lit")).toHaveLength(8);
    expect(columns[1]!.querySelectorAll(".seg.lit")).toHaveLength(0);
    MeterDesignStore.design = "bar";
    flushSync();
    expect(strips(target)[0]!.querySelectorAll(".bar-meter")).toHaveLength(1);
    unmount(component!);
    target = show(adapter, false);
    expect(strips(target)[0]!.querySelector(".bar-meter, .segments")).toBeNull();
  });

  it("choosing a source from the list binds it", () => {
    const adapter = new FakeAdapter();
    adapter.faders = [
      { id: 4, label: "A", fader: 0, on: false, pfl1: false },
      { id: 9, label: "B", fader: -3, on: false, pfl1: false },
    ];
    adapter.bindings = [4, 9, ...Array(22).fill(-1)];
    const target = show(adapter);
    const list = target.querySelector<HTMLSelectElement>("select[aria-label='Strip 1']")!;
    list.value = "9";
    list.dispatchEvent(new Event("change", { bubbles: true }));
    flushSync();
    expect(adapter.bindings.slice(0, 2)).toEqual([9, 9]);
    expect(target.querySelector(".readout")?.textContent).toBe("-3 dB");
  });
});
