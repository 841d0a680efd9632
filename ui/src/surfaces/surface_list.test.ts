// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fake_mode, type FakeMode } from "../test_support/fake_modes";
import type { ConnMode } from "./surface_modes";

const ALL: ConnMode[] = ["dhd", "ember", "mcu", "desktop"];

async function fresh(settings: Record<string, unknown> = {}, modes: ConnMode[] = ALL) {
  vi.resetModules();
  const { install_fake_core, flush } = await import("../test_support/fake_core");
  const core = install_fake_core();
  const saves: Record<string, unknown>[] = [];
  const credentials = new Map<string, string>();
  let store_fails = false;
  core.answer(
    "save_settings",
    (args) => void saves.push(structuredClone(args.settings as Record<string, unknown>)),
  );
  core.answer("dhd_token_load", (args) => credentials.get(String(args.coreId)) ?? "");
  core.answer("dhd_token_store", (args) => {
    if (store_fails) throw "keyring locked";
    if (args.token === "") credentials.delete(String(args.coreId));
    else credentials.set(String(args.coreId), String(args.token));
  });
  const registry = await import("./surface_modes");
  const fakes = {} as Record<ConnMode, FakeMode>;
  for (const mode of modes) {
    fakes[mode] = fake_mode(mode);
    registry.register_surface_mode(mode, fakes[mode]);
  }
  const store = await import("../frame/settings_store");
  store.replace_settings(settings);
  const list = await import("./surface_list.svelte");
  const settle = async () => {
    await flush();
    await store.SettingsStore.saves_settled();
    await flush();
  };
  const cores_list = () => store.get_settings().coresList as Record<string, unknown>[];
  const fail_store = () => (store_fails = true);
  return { core, saves, fakes, list, store, settle, credentials, cores_list, fail_store };
}

beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));

describe("load_surfaces", () => {
  it("a first start holds one Desktop surface, connects it and stores the default list at once", async () => {
    const t = await fresh();
    t.list.load_surfaces();
    expect(t.list.SurfaceList.entries).toEqual([
      { id: "desktop-1", type: "dhd", label: "Desktop", connMode: "desktop" },
    ]);
    expect(t.fakes.desktop.calls).toEqual(["restore desktop-1  ", "connect desktop-1"]);
    await t.settle();
    expect(t.saves).toHaveLength(1);
    expect(JSON.stringify(t.saves[0]!.coresList)).toBe(
      '[{"id":"desktop-1","type":"dhd","label":"Desktop","connMode":"desktop","host":""}]',
    );
  });

  it.each([[undefined], [[]], ["a list?"], [[{ label: "no id" }, 7, null]]])(
    "a coresList of %j gives the default list",
    async (stored) => {
      const t = await fresh({ coresList: stored });
      t.list.load_surfaces();
      expect(t.list.SurfaceList.entries.map((entry) => entry.id)).toEqual(["desktop-1"]);
    },
  );

  it("without a desktop mode the default surface is listed and stored, and nothing connects", async () => {
    const t = await fresh({}, ["dhd"]);
    t.list.load_surfaces();
    await t.settle();
    expect(t.list.SurfaceList.entries.map((entry) => entry.connMode)).toEqual(["desktop"]);
    expect(t.fakes.dhd.calls).toEqual([]);
    expect(t.saves).toHaveLength(1);
  });

  it("restores each mode, unknown modes as DHD, labels by default, duplicates dropped", async () => {
    const t = await fresh({
      coresList: [
        { id: "desktop-1", type: "dhd", label: "Desktop", connMode: "desktop", host: "" },
        { id: "dhd-1", type: "dhd", label: "Studio A", connMode: "dhd", host: "10.0.0.5" },
        { id: "dhd-2", type: "dhd", connMode: "telepathy", host: "" },
        { id: "dhd-3", type: "dhd", label: "Lawo", connMode: "ember", host: "10.0.0.9:9000" },
        { id: "dhd-4", type: "dhd", label: "", connMode: "mcu", host: "10.0.0.7" },
        { id: "dhd-1", type: "dhd", label: "again", connMode: "ember", host: "x" },
      ],
    });
    t.credentials.set("dhd-1", "tok1");
    t.list.load_surfaces();
    expect(t.list.SurfaceList.entries).toEqual([
      { id: "desktop-1", type: "dhd", label: "Desktop", connMode: "desktop" },
      { id: "dhd-1", type: "dhd", label: "Studio A", connMode: "dhd" },
      { id: "dhd-2", type: "dhd", label: "DHD Core", connMode: "dhd" },
      { id: "dhd-3", type: "dhd", label: "Lawo", connMode: "ember" },
      { id: "dhd-4", type: "dhd", label: "MCU Surface", connMode: "mcu" },
    ]);
    expect(t.fakes.ember.calls).toEqual(["restore dhd-3 10.0.0.9:9000 ", "connect dhd-3"]);
    expect(t.fakes.mcu.calls).toEqual(["restore dhd-4 10.0.0.7 ", "connect dhd-4"]);
    expect(t.fakes.mcu.links.get("dhd-4")?.name).toBe("MCU Surface");
    // DHD surfaces wait for their token read: host and token arrive together.
    expect(t.fakes.dhd.calls).toEqual([]);
    await t.settle();
    expect(t.fakes.dhd.calls).toEqual(["restore dhd-1 10.0.0.5 tok1", "connect dhd-1", "restore dhd-2  "]);
    expect(t.saves).toEqual([]);
  });

  it("restores strip bindings into the adapters of console modes", async () => {
    const t = await fresh({
      coresList: [{ id: "dhd-1", type: "dhd", label: "A", connMode: "dhd", host: "" }],
      consoleBindings: { "dhd-1": [3, 1, -1, 2.5, "7", 4] },
    });
    t.list.load_surfaces();
    expect(t.fakes.dhd.links.get("dhd-1")?.adapter.bindings.slice(0, 7)).toEqual([3, 1, -1, -1, -1, 4, -1]);
  });

  it("holds host and token back until the token read answers, and surface_settled says when", async () => {
    const t = await fresh({
      coresList: [{ id: "dhd-1", type: "dhd", label: "A", connMode: "dhd", host: "h" }],
    });
    const release = t.core.hold("dhd_token_load");
    t.list.load_surfaces();
    let settled = false;
    void t.list.surface_settled("dhd-1").then(() => (settled = true));
    await t.settle();
    expect([settled, t.fakes.dhd.links.get("dhd-1")?.host]).toEqual([false, ""]);
    release();
    await t.settle();
    expect([settled, t.fakes.dhd.links.get("dhd-1")?.host]).toEqual([true, "h"]);
  });

  it("a failing token read counts as no token", async () => {
    const t = await fresh({
      coresList: [{ id: "dhd-1", type: "dhd", label: "A", connMode: "dhd", host: "h" }],
    });
    t.core.answer("dhd_token_load", () => {
      throw "no keyring";
    });
    t.list.load_surfaces();
    await t.settle();
    expect(t.fakes.dhd.calls).toEqual(["restore dhd-1 h ", "connect dhd-1"]);
  });
});

describe("tokens of an older settings file", () => {
  const old_file = () => ({
    coresList: [
      { id: "dhd-1", type: "dhd", label: "A", connMode: "dhd", host: "10.0.0.5", token: "s3cret" },
      { id: "dhd-2", type: "dhd", label: "B", connMode: "dhd", host: "", token: "" },
    ],
  });

  it("are moved into the credential store, used at once, and dropped from the list afterwards", async () => {
    const t = await fresh(old_file());
    t.list.load_surfaces();
    expect(t.fakes.dhd.calls.slice(0, 2)).toEqual(["restore dhd-1 10.0.0.5 s3cret", "connect dhd-1"]);
    await t.settle();
    expect(t.credentials.get("dhd-1")).toBe("s3cret");
    expect(t.core.calls.filter((c) => c.cmd === "dhd_token_load").map((c) => c.args.coreId)).toEqual([
      "dhd-2",
    ]);
    expect(t.saves).toHaveLength(1);
    expect(JSON.stringify(t.saves)).not.toContain("token");
  });

  it("stay in the stored list while the store has not taken them, through any save", async () => {
    const t = await fresh(old_file());
    const release = t.core.hold("dhd_token_store");
    t.list.load_surfaces();
    t.list.add_surface();
    await t.settle();
    expect(t.cores_list()[0]).toMatchObject({ id: "dhd-1", token: "s3cret" });
    expect(t.saves.at(-1)).toMatchObject({ coresList: [{ token: "s3cret" }, {}, {}] });
    release();
    await t.settle();
    expect(JSON.stringify(t.cores_list())).not.toContain("token");
  });

  it("a store that refuses the token leaves it in the list for the next start", async () => {
    const t = await fresh(old_file());
    t.fail_store();
    t.list.load_surfaces();
    await t.settle();
    expect(t.fakes.dhd.links.get("dhd-1")?.token).toBe("s3cret");
    expect(t.cores_list()[0]).toMatchObject({ id: "dhd-1", token: "s3cret" });
    expect(t.cores_list()[1]).not.toHaveProperty("token");
    expect(JSON.stringify(vi.mocked(console.warn).mock.calls)).not.toContain("s3cret");
  });
});

describe("add, update and remove", () => {
  it("add_surface appends an unconnected DHD Core surface with a fresh id", async () => {
    const t = await fresh({
      coresList: [{ id: "desktop-1", type: "dhd", label: "Desktop", connMode: "desktop" }],
    });
    t.list.load_surfaces();
    vi.spyOn(Date, "now").mockReturnValue(1700000000123);
    const first = t.list.add_surface();
    const second = t.list.add_surface();
    expect([first, second]).toEqual(["dhd-1700000000123", "dhd-1700000000124"]);
    expect(t.list.SurfaceList.entries.at(-1)).toEqual({
      id: second,
      type: "dhd",
      label: "DHD Core",
      connMode: "dhd",
    });
    expect(t.fakes.dhd.calls).toEqual([]);
    expect(t.cores_list().at(-1)).toEqual({
      id: second,
      type: "dhd",
      label: "DHD Core",
      connMode: "dhd",
      host: "",
    });
  });

  it("update_surface lays fields over the entry in memory and in store, and keeps the host otherwise", async () => {
    const t = await fresh({
      coresList: [
        { id: "dhd-1", type: "dhd", label: "A", connMode: "dhd", host: "10.0.0.5", token: "" },
        { id: "dhd-2", type: "dhd", label: "B", connMode: "dhd", host: "" },
      ],
    });
    t.list.load_surfaces();
    t.list.update_surface("dhd-1", { label: "Studio", connMode: "ember" });
    expect(t.list.SurfaceList.entries[0]).toEqual({
      id: "dhd-1",
      type: "dhd",
      label: "Studio",
      connMode: "ember",
    });
    expect(t.cores_list()[0]).toEqual({
      id: "dhd-1",
      type: "dhd",
      label: "Studio",
      connMode: "ember",
      host: "10.0.0.5",
    });
    t.list.update_surface("dhd-1", { host: "" });
    expect(t.cores_list()[0]?.host).toBe("");
    t.list.add_surface();
    const stored = JSON.stringify(t.cores_list());
    t.list.update_surface("not-stored", { label: "X" });
    expect(JSON.stringify(t.cores_list())).toBe(stored);
  });

  it("remove_surface removes every link, deletes the token and the entry, and saves", async () => {
    const t = await fresh({
      coresList: [
        { id: "dhd-1", type: "dhd", label: "A", connMode: "dhd", host: "h" },
        { id: "dhd-2", type: "dhd", label: "B", connMode: "dhd", host: "" },
      ],
    });
    t.credentials.set("dhd-1", "tok");
    t.list.load_surfaces();
    await t.settle();
    t.list.remove_surface("dhd-1");
    await t.settle();
    for (const mode of ALL) expect(t.fakes[mode].calls).toContain("remove dhd-1");
    expect(t.credentials.has("dhd-1")).toBe(false);
    expect(t.list.SurfaceList.entries.map((entry) => entry.id)).toEqual(["dhd-2"]);
    expect(t.cores_list().map((entry) => entry.id)).toEqual(["dhd-2"]);
  });
});

describe("restore_bindings", () => {
  it.each([
    [{ s: [5, 0, -1, 1.5, null, "3", 2] }, [5, 0, -1, -1, -1, -1, 2, -1]],
    [{ s: [] }, Array(8).fill(-1)],
    [{ s: "5,6" }, [9, 9, 9, 9, 9, 9, 9, 9]],
    [{ other: [1] }, [9, 9, 9, 9, 9, 9, 9, 9]],
    [[[1, 2]], [9, 9, 9, 9, 9, 9, 9, 9]],
  ])("consoleBindings %j fills the slots with %j…", async (stored, expected) => {
    const t = await fresh({ consoleBindings: stored });
    const bindings = Array(24).fill(9);
    t.list.restore_bindings(bindings, "s");
    expect(bindings.slice(0, 8)).toEqual(expected);
    expect(bindings).toHaveLength(24);
  });
});
