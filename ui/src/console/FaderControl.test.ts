// @vitest-environment jsdom
import { flushSync, mount, unmount } from "svelte";
import { afterEach, describe, expect, it } from "vitest";
import FaderControl from "./FaderControl.svelte";

const mounted: Record<string, unknown>[] = [];
afterEach(() => {
  for (const component of mounted.splice(0)) unmount(component);
  document.body.innerHTML = "";
});

function show(props: Record<string, unknown>) {
  const target = document.createElement("div");
  document.body.append(target);
  const changes: number[] = [];
  const component = mount(FaderControl, {
    target,
    props: { onChange: (db: number) => changes.push(db), ...props },
  });
  mounted.push(component);
  flushSync();
  const slider = target.querySelector<HTMLElement>("[role=slider]")!;
  return { target, slider, changes };
}

function press(slider: HTMLElement, key: string, shiftKey = false) {
  const event = new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true });
  slider.dispatchEvent(event);
  flushSync();
  return event;
}

describe("FaderControl", () => {
  it("is a focusable slider named by its label, with its range and level", () => {
    const { slider, target } = show({ label: "Mic 1", value: -12 });
    expect(slider.getAttribute("aria-label")).toBe("Mic 1");
    expect(slider.getAttribute("aria-valuemin")).toBe("-60");
    expect(slider.getAttribute("aria-valuemax")).toBe("10");
    expect(slider.getAttribute("aria-valuenow")).toBe("-12");
    expect(slider.tabIndex).toBe(0);
    expect(target.querySelector(".readout")?.textContent).toBe("-12 dB");
  });

  it("without a label is called Fader and shows −∞ at the bottom, with min_db as its value", () => {
    const { slider, target } = show({ value: -Infinity });
    expect(slider.getAttribute("aria-label")).toBe("Fader");
    expect(slider.getAttribute("aria-valuenow")).toBe("-60");
    expect(target.querySelector(".readout")?.textContent).toBe("\u2212\u221e dB");
    expect(target.querySelector(".name")).toBeNull();
  });

  it("keys move it, consume the key and report; other keys pass", () => {
    const { slider, changes, target } = show({ value: 0 });
    expect(press(slider, "ArrowUp").defaultPrevented).toBe(true);
    expect(press(slider, "ArrowDown", true).defaultPrevented).toBe(true);
    expect(press(slider, "x").defaultPrevented).toBe(false);
    expect(changes).toEqual([0.5, -4.5]);
    expect(slider.getAttribute("aria-valuenow")).toBe("-4.5");
    expect(target.querySelector(".readout")?.textContent).toBe("-4 dB");
  });

  it("disabled: not focusable and deaf to keys", () => {
    const { slider, changes } = show({ value: 0, disabled: true });
    expect(slider.hasAttribute("tabindex")).toBe(false);
    expect(press(slider, "ArrowUp").defaultPrevented).toBe(false);
    expect(changes).toEqual([]);
  });

  it("draws the thirteen marks with the scale and the label as text, never as markup", () => {
    const { target } = show({ showScale: true, label: "<img src=x onerror=alert(1)>" });
    const marks = [...target.querySelectorAll(".mark")].map((mark) => mark.textContent);
    expect(marks).toEqual([
      "\u2212\u221e",
      "-60",
      "-36",
      "-24",
      "-18",
      "-12",
      "-9",
      "-6",
      "-3",
      "0",
      "+3",
      "+6",
      "+10",
    ]);
    expect(target.querySelector("img")).toBeNull();
    expect(target.querySelector(".name")?.textContent).toBe("<img src=x onerror=alert(1)>");
  });

  it("is 72 pixels wide with the scale and 40 without", () => {
    expect(show({ showScale: true }).target.querySelector<HTMLElement>(".fader")!.style.width).toBe("72px");
    expect(show({}).target.querySelector<HTMLElement>(".fader")!.style.width).toBe("40px");
  });
});
