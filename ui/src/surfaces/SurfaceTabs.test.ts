// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fake_mode, type FakeMode } from "../test_support/fake_modes";
import type { ConnMode } from "./surface_modes";

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

let stop: (() => void) | undefined;
afterEach(() => {
  stop?.();
  stop = undefined;
  document.body.innerHTML = "";
  vi.useRealTimers();
});
beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));

async function show(
  cores: Record<string, unknown>[],
  modes: ConnMode[] = ["dhd", "ember", "mcu", "desktop"],
) {
  vi.resetModules();
  const { install_fake_core, flush } = await import("../test_support/fake_core");
  const core = install_fake_core();
  core.answer("save_settings", () => null);
  core.answer("dhd_token_load", () => "");
  core.answer("dhd_token_store", () => null);
  const registry = await import("./surface_modes");
  const fakes = {} as Record<ConnMode, FakeMode>;
  for (const mode of modes) {
    fakes[mode] = fake_mode(mode);
    registry.register_surface_mode(mode, fakes[mode]);
  }
  const store = await import("../frame/settings_store");
  store.replace_settings({ coresList: cores });
  const list = await import("./surface_list.svelte");
  list.load_surfaces();
  await flush();
  const { mount, unmount, flushSync } = await import("svelte");
  const { default: SurfaceTabs } = await import("./SurfaceTabs.svelte");
  const target = document.createElement("div");
  document.body.append(target);
  const component = mount(SurfaceTabs, { target });
  stop = () => unmount(component);
  flushSync();
  const tabs = () => [...target.querySelectorAll<HTMLButtonElement>("[role=tab]")];
  const active = () => tabs().find((tab) => tab.getAttribute("aria-selected") === "true")?.textContent;
  const button = (name: string) => target.querySelector<HTMLButtonElement>(`button[aria-label='${name}']`);
  const click = (element: HTMLElement | null | undefined) => {
    element?.click();
    flushSync();
  };
  return { target, tabs, active, button, click, fakes, list, flushSync };
}

const entry = (id: string, label: string, connMode = "dhd", host = "") => ({
  id,
  type: "dhd",
  label,
  connMode,
  host,
});

describe("SurfaceTabs", { timeout: 20_000 }, () => {
  it("one tab per surface, the first active; no × while there is only one", async () => {
    const t = await show([entry("desktop-1", "Desktop", "desktop")]);
    expect(t.tabs().map((tab) => tab.textContent)).toEqual(["Desktop"]);
    expect(t.active()).toBe("Desktop");
    expect(t.button("Remove active tab")).toBeNull();
    expect(t.button("Add core")?.title).toBe("Add core");
  });

  it("+ adds a DHD Core tab and makes it active; × removes the active one and the first takes over", async () => {
    const t = await show([entry("desktop-1", "Desktop", "desktop"), entry("dhd-1", "Studio")]);
    t.click(t.tabs()[1]);
    expect(t.active()).toBe("Studio");
    t.click(t.button("Add core"));
    expect(t.tabs().map((tab) => tab.textContent)).toEqual(["Desktop", "Studio", "DHD Core"]);
    expect(t.active()).toBe("DHD Core");
    expect(t.target.querySelector<HTMLInputElement>("input[placeholder='DHD Core']")?.value).toBe("");
    t.click(t.tabs()[1]);
    t.click(t.button("Remove active tab"));
    expect(t.tabs().map((tab) => tab.textContent)).toEqual(["Desktop", "DHD Core"]);
    expect(t.active()).toBe("Desktop");
    expect(t.fakes.dhd.calls).toContain("remove dhd-1");
  });

  it("sends the window a resize event 50 ms after each change of tab", async () => {
    const t = await show([entry("a", "A"), entry("b", "B")]);
    vi.useFakeTimers();
    const resized = vi.fn();
    window.addEventListener("resize", resized);
    t.click(t.tabs()[1]);
    vi.advanceTimersByTime(49);
    expect(resized).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(resized).toHaveBeenCalledTimes(1);
    window.removeEventListener("resize", resized);
  });

  it("shows labels as text, never as markup", async () => {
    const t = await show([entry("a", "<img src=x onerror=alert(1)>"), entry("b", "B&amp;C")]);
    expect(t.tabs().map((tab) => tab.textContent)).toEqual(["<img src=x onerror=alert(1)>", "B&amp;C"]);
    expect(t.target.querySelector("img")).toBeNull();
  });
});

describe("SurfacePage", { timeout: 20_000 }, () => {
  const field = (t: Awaited<ReturnType<typeof show>>, label: string) =>
    [...t.target.querySelectorAll("label")].find((l) => l.querySelector("span")?.textContent === label);

  it("offers only the registered modes, in their order", async () => {
    const t = await show([entry("a", "A")], ["desktop", "dhd"]);
    const options = [...t.target.querySelectorAll<HTMLOptionElement>("form select option")];
    expect(options.map((o) => o.textContent)).toEqual(["DHD Core API", "Desktop"]);
  });

  it("shows host, token and name fields by the chosen mode", async () => {
    const t = await show([entry("a", "A")]);
    const mode = t.target.querySelector<HTMLSelectElement>("form select")!;
    const choose = (value: string) => {
      mode.value = value;
      mode.dispatchEvent(new Event("change", { bubbles: true }));
      t.flushSync();
    };
    expect(field(t, "IP")?.querySelector("input")?.placeholder).toBe("192.168.x.x");
    const token = field(t, "Token")?.querySelector("input");
    expect([token?.type, token?.placeholder]).toEqual(["password", "empty = no auth"]);
    expect(field(t, "IP")?.querySelector("input")?.getAttribute("spellcheck")).toBe("false");
    choose("mcu");
    expect(field(t, "IP:PORT")?.querySelector("input")?.placeholder).toBe("192.168.x.x:5004");
    expect(field(t, "Token")).toBeUndefined();
    expect(field(t, "Name")?.querySelector("input")?.placeholder).toBe("RTP-MIDI name");
    choose("desktop");
    expect(field(t, "IP")).toBeUndefined();
    expect(field(t, "IP:PORT")).toBeUndefined();
    expect(field(t, "Name")?.querySelector("input")?.placeholder).toBe("Desktop");
  });

  it("draws the stored mode's status line, with device names as text", async () => {
    const t = await show([entry("a", "A")]);
    expect(t.target.querySelector("[role=status] .text")?.textContent).toBe("Disconnected");
    expect(t.target.querySelector("[role=status]")?.className).toContain("none");
    t.fakes.dhd.status_line = {
      state: "ok",
      parts: [{ text: "<b>Out</b> · 48 kHz" }, { text: " · PFL ✕", tone: "problem", title: "lost" }],
    };
    t.click(t.button("Add core"));
    t.click(t.tabs()[0]);
    const status = t.target.querySelector("[role=status]")!;
    expect(status.querySelector(".text")?.textContent).toBe("<b>Out</b> · 48 kHz · PFL ✕");
    expect(status.className).toContain("ok");
    expect(status.querySelector("b")).toBeNull();
    expect(status.querySelector(".problem")?.getAttribute("title")).toBe("lost");
  });
});
