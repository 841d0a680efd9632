// @vitest-environment jsdom
import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { MeterDesignStore } from "../frame/meter_design.svelte";
import { meters_drawn } from "../console/meter_frames";
import { flush, install_fake_core, type FakeCore } from "../test_support/fake_core";
import { drop_mcu_model, mcu_model_for } from "./mcu_model.svelte";
import McuSurfaceView from "./McuSurfaceView.svelte";

const ID = "desktop-1";
let core: FakeCore;
const mounted: Record<string, unknown>[] = [];

beforeAll(() => {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

beforeEach(() => {
  core = install_fake_core();
  core.answer("mcu_send", () => null);
});

afterEach(() => {
  for (const component of mounted.splice(0)) unmount(component);
  document.body.innerHTML = "";
  drop_mcu_model(ID);
  MeterDesignStore.design = "segments";
});

function show() {
  const target = document.createElement("div");
  document.body.append(target);
  mounted.push(mount(McuSurfaceView, { target, props: { coreId: ID } }));
  flushSync();
  const strip = (i: number) => target.querySelector<HTMLElement>(`[data-strip="${i}"]`)!;
  return { target, strip };
}

const sent = () => core.calls.filter((call) => call.cmd === "mcu_send").map((call) => call.args.bytes);

describe("McuSurfaceView", () => {
  it("draws eight strips named from the upper LCD row", () => {
    const model = mcu_model_for(ID);
    const { target, strip } = show();
    expect(target.querySelectorAll("[data-strip]")).toHaveLength(8);
    expect(strip(0).querySelector(".label")?.textContent).toBe("—");
    model.processMidi([
      0xf0,
      0,
      0,
      0x66,
      0x14,
      0x12,
      0,
      ...Array.from("Kick   Snare", (c) => c.charCodeAt(0)),
      0xf7,
    ]);
    flushSync();
    expect(strip(0).querySelector(".label")?.textContent).toBe("Kick");
    expect(strip(1).querySelector(".label")?.textContent).toBe("Snare");
  });

  it("lights a button and the select bars only when the workstation does", () => {
    const model = mcu_model_for(ID);
    model.setMcuMode(true);
    const { strip } = show();
    const rec = strip(2).querySelector<HTMLButtonElement>('[aria-label="Rec 3"]')!;
    rec.click();
    flushSync();
    expect(rec.getAttribute("aria-pressed")).toBe("false");
    model.processMidi([0x90, 2, 127]);
    model.processMidi([0x90, 26, 127]);
    flushSync();
    expect(rec.getAttribute("aria-pressed")).toBe("true");
    expect(rec.classList.contains("lit")).toBe(true);
    expect(strip(2).querySelectorAll(".select-bar.on")).toHaveLength(2);
    expect(strip(2).querySelector('[aria-label="Select 3"]')?.classList.contains("lit")).toBe(true);
    expect(strip(3).querySelector('[aria-label="Select 4"]')?.classList.contains("toned")).toBe(true);
  });

  it("sends a click as press and release, in MCU mode only", async () => {
    const model = mcu_model_for(ID);
    const { strip } = show();
    strip(2).querySelector<HTMLButtonElement>('[aria-label="Rec 3"]')!.click();
    await flush();
    expect(sent()).toEqual([]);
    model.setMcuMode(true);
    flushSync();
    strip(2).querySelector<HTMLButtonElement>('[aria-label="Rec 3"]')!.click();
    strip(0).querySelector<HTMLButtonElement>('[aria-label="Mute 1"]')!.click();
    await flush();
    expect(sent()).toEqual([
      [0x90, 0x02, 0x7f],
      [0x90, 0x02, 0x00],
      [0x90, 0x10, 0x7f],
      [0x90, 0x10, 0x00],
    ]);
  });

  it("follows the workstation's faders and sends the user's moves as pitch bend", async () => {
    const model = mcu_model_for(ID);
    model.setMcuMode(true);
    const { strip } = show();
    const slider = strip(5).querySelector<HTMLElement>("[role=slider]")!;
    expect(slider.getAttribute("aria-valuenow")).toBe("-60");
    model.processMidi([0xe5, 0x7f, 0x5f]);
    flushSync();
    expect(slider.getAttribute("aria-valuenow")).toBe("0");
    slider.dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true, cancelable: true }));
    flushSync();
    await flush();
    expect(model.state.faders[5]).toBe(389);
    expect(sent()).toEqual([[0xe5, 389 & 127, 389 >> 7]]);
  });

  it("touching a fader sends its touch note and marks the cap", async () => {
    const model = mcu_model_for(ID);
    model.setMcuMode(true);
    const { strip } = show();
    const cap = strip(5).querySelector<HTMLElement>(".cap")!;
    cap.dispatchEvent(new MouseEvent("pointerdown", { clientY: 100, bubbles: true, cancelable: true }));
    flushSync();
    expect(model.state.faderTouched[5]).toBe(true);
    expect(strip(5).querySelector(".fader-row")?.classList.contains("touched")).toBe(true);
    cap.dispatchEvent(new MouseEvent("pointerup", { clientY: 100, bubbles: true }));
    flushSync();
    await flush();
    expect(model.state.faderTouched[5]).toBe(false);
    expect(sent()).toEqual([
      [0x90, 0x6d, 0x7f],
      [0x90, 0x6d, 0x00],
    ]);
  });

  it("draws meter steps as lit segments or as a bar level", async () => {
    const model = mcu_model_for(ID);
    const { strip } = show();
    model.processMidi([0xd0, 0x07]);
    flushSync();
    await meters_drawn();
    expect(strip(0).querySelectorAll(".seg.lit")).toHaveLength(7);
    MeterDesignStore.design = "bar";
    flushSync();
    expect(strip(0).querySelector(".bar-meter")).not.toBeNull();
    expect(strip(0).querySelectorAll(".seg")).toHaveLength(0);
  });
});
