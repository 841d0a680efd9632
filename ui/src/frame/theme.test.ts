// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";

async function fresh_theme() {
  vi.resetModules();
  return import("./theme.svelte");
}

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  root.setAttribute("data-theme", "illetes");
  root.setAttribute("data-mode", "dark");
  vi.restoreAllMocks();
});

describe("ThemeStore", () => {
  it.each([
    ["empty storage", {}, "illetes", "dark"],
    ["a stored theme and light mode", { "tvl.theme": "deia", "tvl.mode": "light" }, "deia", "light"],
    ["a theme that does not exist", { "tvl.theme": "nowhere" }, "illetes", "dark"],
    ["a theme label instead of its id", { "tvl.theme": "Illetes" }, "illetes", "dark"],
    ["a mode spelt with a capital", { "tvl.mode": "Light" }, "illetes", "dark"],
  ])("load_theme with %s", async (_name, stored: Record<string, string>, id, mode) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    const theme = await fresh_theme();
    theme.load_theme();
    expect([theme.ThemeStore.id, theme.ThemeStore.mode]).toEqual([id, mode]);
    expect([root.dataset.theme, root.dataset.mode]).toEqual([id, mode]);
  });

  it("load_theme leaves an unknown stored theme in storage until the next change", async () => {
    localStorage.setItem("tvl.theme", "nowhere");
    const theme = await fresh_theme();
    theme.load_theme();
    expect(localStorage.getItem("tvl.theme")).toBe("nowhere");
    theme.toggle_mode();
    expect(localStorage.getItem("tvl.theme")).toBe("illetes");
  });

  it("set_theme ignores anything but a theme id", async () => {
    const theme = await fresh_theme();
    theme.set_theme("soller");
    theme.set_theme("Illetes");
    theme.set_theme(undefined);
    expect(theme.ThemeStore.id).toBe("soller");
    expect(root.dataset.theme).toBe("soller");
  });

  it("two toggles return to the first mode, each writing both keys", async () => {
    const theme = await fresh_theme();
    const writes: string[] = [];
    const set_item = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key, value) {
      writes.push(`${key}=${value}`);
      set_item.call(this, key, value);
    });
    theme.toggle_mode();
    expect(root.dataset.mode).toBe("light");
    theme.toggle_mode();
    expect(root.dataset.mode).toBe("dark");
    expect(writes).toEqual(["tvl.theme=illetes", "tvl.mode=light", "tvl.theme=illetes", "tvl.mode=dark"]);
  });

  it("storage that throws changes nothing but the look", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const theme = await fresh_theme();
    theme.load_theme();
    theme.set_theme("manacor");
    expect(root.dataset.theme).toBe("manacor");
  });
});
