// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fake_mode, type FakeMode } from "../test_support/fake_modes";
import type { ConnMode } from "./surface_modes";

const ALL: ConnMode[] = ["dhd", "ember", "mcu", "desktop"];
const cleanups: (() => void)[] = [];
afterEach(() => cleanups.splice(0).forEach((cleanup) => cleanup()));
beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));

async function fresh(cores: Record<string, unknown>[], modes: ConnMode[] = ALL) {
  vi.resetModules();
  const { install_fake_core, flush } = await import("../test_support/fake_core");
  const core = install_fake_core();
  const credentials = new Map<string, string>();
  core.answer("save_settings", () => null);
  core.answer("dhd_token_load", (args) => credentials.get(String(args.coreId)) ?? "");
  core.answer("dhd_token_store", (args) => void credentials.set(String(args.coreId), String(args.token)));
  const registry = await import("./surface_modes");
  const fakes = {} as Record<ConnMode, FakeMode>;
  for (const mode of modes) {
    fakes[mode] = fake_mode(mode);
    registry.register_surface_mode(mode, fakes[mode]);
  }
  const store = await import("../frame/settings_store");
  store.replace_settings({ coresList: cores });
  const list = await import("./surface_list.svelte");
  const { SurfacePageState } = await import("./surface_page.svelte");
  const { in_effect_root } = await import("./effect_root.svelte");
  const { flushSync } = await import("svelte");
  const page_for = (id: string) => {
    const [page, stop] = in_effect_root(() => new SurfacePageState(id));
    cleanups.push(stop);
    flushSync();
    return page;
  };
  const settle = async () => {
    await flush();
    await store.SettingsStore.saves_settled();
    await flush();
    flushSync();
  };
  const stored = (id: string) =>
    (store.get_settings().coresList as Record<string, unknown>[]).find((entry) => entry.id === id);
  const stores = () => core.calls.filter((call) => call.cmd === "dhd_token_store").map((call) => call.args);
  return { core, fakes, list, page_for, settle, stored, credentials, stores };
}

const dhd_entry = { id: "dhd-1", type: "dhd", label: "DHD Core", connMode: "dhd", host: "10.0.0.5" };

describe("the form", () => {
  it.each([
    [{ ...dhd_entry }, "dhd", "10.0.0.5", "tok", ""],
    [{ ...dhd_entry, label: "Studio A" }, "dhd", "10.0.0.5", "tok", "Studio A"],
    [{ ...dhd_entry, connMode: "ember", host: "10.0.0.9" }, "ember", "10.0.0.9", "", ""],
    [
      { ...dhd_entry, connMode: "mcu", label: "MCU Surface", host: "10.0.0.7:5004" },
      "mcu",
      "10.0.0.7:5004",
      "",
      "",
    ],
    [{ ...dhd_entry, connMode: "mcu", label: "Logic" }, "mcu", "10.0.0.5", "", "Logic"],
    [{ ...dhd_entry, connMode: "desktop", label: "Desktop", host: "" }, "desktop", "", "", ""],
  ])("for %j shows mode %s, host %s, token %s, name %j", async (entry, mode, host, token, name) => {
    const t = await fresh([entry]);
    t.credentials.set("dhd-1", "tok");
    t.list.load_surfaces();
    await t.settle();
    const page = t.page_for("dhd-1");
    expect([page.mode, page.host, page.token, page.name]).toEqual([mode, host, token, name]);
  });

  it("follows the links' host and token, filled in once the token read answers, until the user types", async () => {
    const t = await fresh([dhd_entry]);
    t.credentials.set("dhd-1", "tok");
    const release = t.core.hold("dhd_token_load");
    t.list.load_surfaces();
    const page = t.page_for("dhd-1");
    expect([page.host, page.token]).toEqual(["", ""]);
    release();
    await t.settle();
    expect([page.host, page.token]).toEqual(["10.0.0.5", "tok"]);
    page.host = "10.0.0.6";
    t.fakes.dhd.links.get("dhd-1")!.host = "10.0.0.99";
    expect(page.host).toBe("10.0.0.6");
  });

  it("a new page makes every mode's link of its surface", async () => {
    const t = await fresh([dhd_entry]);
    t.list.load_surfaces();
    t.page_for("dhd-1");
    for (const mode of ALL) expect(t.fakes[mode].links.has("dhd-1")).toBe(true);
  });

  it("offers the first registered mode when DHD Core API is not registered", async () => {
    const t = await fresh([{ ...dhd_entry, connMode: "desktop" }], ["ember", "desktop"]);
    t.list.load_surfaces();
    const page = t.page_for("dhd-1");
    expect(page.mode).toBe("desktop");
    expect(page.token).toBe("");
  });
});

describe("Connect and Disconnect", () => {
  it("a Connect before the token read answered waits, keeps the host and deletes no token", async () => {
    const t = await fresh([dhd_entry]);
    t.credentials.set("dhd-1", "tok");
    const release = t.core.hold("dhd_token_load");
    t.list.load_surfaces();
    const page = t.page_for("dhd-1");
    const connecting = page.connect();
    await t.settle();
    expect(t.fakes.dhd.calls.filter((call) => call.startsWith("connect"))).toEqual([]);
    release();
    await connecting;
    await t.settle();
    expect(t.stored("dhd-1")).toMatchObject({ host: "10.0.0.5", connMode: "dhd" });
    expect(t.stores()).toEqual([]);
    expect(t.credentials.get("dhd-1")).toBe("tok");
    expect(t.fakes.dhd.calls.at(-1)).toBe("connect dhd-1 10.0.0.5 tok DHD Core");
  });

  it("disconnects every link, stores the chosen mode, trimmed host and label, then connects that mode", async () => {
    const t = await fresh([dhd_entry]);
    t.list.load_surfaces();
    await t.settle();
    const page = t.page_for("dhd-1");
    page.mode = "ember";
    page.host = "  10.0.0.9:9000 ";
    await page.connect();
    for (const mode of ALL) expect(t.fakes[mode].calls).toContain("disconnect dhd-1");
    expect(t.fakes.ember.calls.at(-1)).toBe("connect dhd-1 10.0.0.9:9000  DHD Core");
    expect(t.list.SurfaceList.entries[0]).toEqual({
      id: "dhd-1",
      type: "dhd",
      label: "DHD Core",
      connMode: "ember",
    });
    expect(t.stored("dhd-1")).toEqual({ ...dhd_entry, connMode: "ember", host: "10.0.0.9:9000" });
    page.name = " Lawo ";
    page.mode = "mcu";
    await page.connect();
    expect(t.list.SurfaceList.entries[0]?.label).toBe("Lawo");
    page.name = "";
    await page.connect();
    expect(t.list.SurfaceList.entries[0]?.label).toBe("MCU Surface");
  });

  it("stores the token the user typed, an emptied field deleting it", async () => {
    const t = await fresh([dhd_entry]);
    t.credentials.set("dhd-1", "old");
    t.list.load_surfaces();
    await t.settle();
    const page = t.page_for("dhd-1");
    page.token = "new";
    await page.connect();
    page.token = "";
    await page.connect();
    await t.settle();
    expect(t.stores()).toEqual([
      { coreId: "dhd-1", token: "new" },
      { coreId: "dhd-1", token: "" },
    ]);
    expect(t.fakes.dhd.calls.at(-1)).toBe("connect dhd-1 10.0.0.5  DHD Core");
  });

  it("an empty host is stored all the same when the user cleared it", async () => {
    const t = await fresh([dhd_entry]);
    t.list.load_surfaces();
    await t.settle();
    const page = t.page_for("dhd-1");
    page.host = "   ";
    await page.connect();
    expect(t.stored("dhd-1")?.host).toBe("");
  });

  it("Disconnect stops every link and leaves the stored entry", async () => {
    const t = await fresh([dhd_entry]);
    t.list.load_surfaces();
    await t.settle();
    const page = t.page_for("dhd-1");
    page.disconnect();
    for (const mode of ALL) expect(t.fakes[mode].calls.at(-1)).toBe("disconnect dhd-1");
    expect(t.stored("dhd-1")).toEqual(dhd_entry);
  });
});

describe("status line", () => {
  it("comes from the stored mode with the host field's text, else reads Disconnected", async () => {
    const t = await fresh([dhd_entry]);
    t.list.load_surfaces();
    await t.settle();
    const page = t.page_for("dhd-1");
    expect(page.status).toEqual({ state: "none", parts: [{ text: "Disconnected" }] });
    const seen: string[] = [];
    t.fakes.dhd.status = (id, host) => {
      seen.push(`${id} ${host}`);
      return { state: "ok", parts: [{ text: `${host} · Live · 3 ch` }] };
    };
    page.host = "typed";
    expect(page.status.parts[0]?.text).toBe("typed · Live · 3 ch");
    expect(seen).toEqual(["dhd-1 typed"]);
  });
});
