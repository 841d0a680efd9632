import { afterEach, describe, expect, it, vi } from "vitest";
import { flush, install_fake_core } from "../test_support/fake_core";
import { create_settings_store, SettingsStore } from "./settings_store";

function recording_store(fail_on: number[] = []) {
  const saved: Record<string, unknown>[] = [];
  let in_flight = 0;
  let max_in_flight = 0;
  const releases: (() => void)[] = [];
  const store = create_settings_store((settings) => {
    saved.push(settings);
    in_flight++;
    max_in_flight = Math.max(max_in_flight, in_flight);
    const index = saved.length;
    return new Promise<void>((resolve, reject) => {
      releases.push(() => {
        in_flight--;
        if (fail_on.includes(index)) reject(new Error("disk full"));
        else resolve();
      });
    });
  });
  const release_all = async () => {
    for (let round = 0; round < 20; round++) {
      await flush();
      releases.shift()?.();
    }
    await store.saves_settled();
  };
  return { store, saved, release_all, max_in_flight: () => max_in_flight };
}

afterEach(() => vi.restoreAllMocks());

describe("SettingsStore", () => {
  it("two merges in one tick queue two saves that both carry both keys", async () => {
    const { store, saved, release_all } = recording_store();
    store.merge_settings({ a: 1 });
    store.merge_settings({ b: 2 });
    await release_all();
    expect(saved).toEqual([
      { a: 1, b: 2 },
      { a: 1, b: 2 },
    ]);
  });

  it("runs one save at a time, in merge order, the last one carrying the latest state", async () => {
    const { store, saved, release_all, max_in_flight } = recording_store();
    store.merge_settings({ n: 1 });
    await flush();
    store.merge_settings({ n: 2 });
    store.merge_settings({ n: 3 });
    await release_all();
    expect(max_in_flight()).toBe(1);
    expect(saved.map((s) => s.n)).toEqual([1, 3, 3]);
  });

  it("a failed save warns once with the error text only, and the next save goes ahead", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { store, saved, release_all } = recording_store([1]);
    store.replace_settings({ coresList: [{ id: "dhd-1", token: "s3cret" }] });
    store.merge_settings({ theme: "deia" });
    store.merge_settings({ mode: "light" });
    await release_all();
    expect(saved).toHaveLength(2);
    expect(warn).toHaveBeenCalledTimes(1);
    const logged = JSON.stringify(warn.mock.calls[0]);
    expect(logged).toContain("disk full");
    expect(logged).not.toContain("s3cret");
    expect(store.get_settings()).toMatchObject({ theme: "deia", mode: "light" });
  });

  it("keeps keys it does not know, replaces top-level values whole and hands out copies", async () => {
    const { store, saved, release_all } = recording_store();
    store.replace_settings({ futureKey: { x: 1 }, desktopOutputs: { pgm: "a", pfl: "b" } });
    store.merge_settings({ desktopOutputs: { pgm: "c" } });
    store.merge_settings({ theme: "soller" });
    const copy = store.get_settings();
    copy.theme = "changed by caller";
    await release_all();
    expect(saved.at(-1)).toEqual({ futureKey: { x: 1 }, desktopOutputs: { pgm: "c" }, theme: "soller" });
    expect(store.get_settings().theme).toBe("soller");
  });

  it("treats a __proto__ key from the file as an ordinary key", () => {
    const { store } = recording_store();
    store.replace_settings(JSON.parse('{"__proto__": {"polluted": true}, "a": 1}'));
    store.merge_settings(JSON.parse('{"__proto__": {"polluted": 2}}'));
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.getPrototypeOf(store.get_settings())).toBe(Object.prototype);
    expect(Object.hasOwn(store.get_settings(), "__proto__")).toBe(true);
  });

  it("the page's store saves through save_settings with the whole object", async () => {
    const core = install_fake_core();
    core.answer("save_settings", () => null);
    SettingsStore.replace_settings({ keep: true });
    SettingsStore.merge_settings({ lang: "nl" });
    await SettingsStore.saves_settled();
    expect(core.calls).toEqual([{ cmd: "save_settings", args: { settings: { keep: true, lang: "nl" } } }]);
  });
});
