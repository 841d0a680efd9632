import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, type FakeCore } from "../test_support/fake_core";

async function fresh() {
  vi.resetModules();
  const core: FakeCore = (await import("../test_support/fake_core")).install_fake_core();
  return {
    core,
    update: await import("./update_store.svelte"),
    news: await import("./news_store.svelte"),
    toasts: await import("../frame/toasts.svelte"),
  };
}

const STATUS = {
  available: true,
  current: "35.1016",
  latest: "35.1101",
  url: "https://u/x.dmg",
  sha256: "ab",
};

beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe("update store", () => {
  it("a silent check only records what the server offers", async () => {
    const m = await fresh();
    m.core.answer("check_update", () => STATUS);
    await m.update.silent_update_check();
    expect(m.update.UpdateStore.state).toBe("available");
    expect(m.update.UpdateStore.latest).toBe("35.1101");
    expect(m.core.calls.map((c) => c.cmd)).toEqual(["check_update"]);
  });

  it("an interactive check downloads at once; a failed download returns to available with a toast", async () => {
    const m = await fresh();
    m.core.answer("check_update", () => STATUS);
    m.core.answer("run_update", () => {
      throw "checksum mismatch: expected ab, got cd";
    });
    await m.update.check_for_update(true);
    expect(m.core.calls.at(-1)).toEqual({
      cmd: "run_update",
      args: { url: "https://u/x.dmg", sha256: "ab" },
    });
    expect(m.update.UpdateStore.state).toBe("available");
    expect(m.toasts.ToastStore.list.map((t) => t.kind)).toEqual(["info", "error"]);
  });

  it("an interactive up-to-date answer toasts success; a failed check ends in error without a toast", async () => {
    const m = await fresh();
    m.core.answer("check_update", () => ({ ...STATUS, available: false }));
    await m.update.check_for_update(true);
    expect(m.update.UpdateStore.state).toBe("current");
    expect(m.toasts.ToastStore.list.map((t) => t.msg)).toEqual(["You are up to date"]);
    m.core.answer("check_update", () => {
      throw "command bridge closed";
    });
    await m.update.check_for_update(true);
    expect(m.update.UpdateStore.state).toBe("error");
    expect(m.toasts.ToastStore.list).toHaveLength(1);
  });

  it("does nothing while a check is running", async () => {
    const m = await fresh();
    m.core.answer("check_update", () => STATUS);
    const release = m.core.hold("check_update");
    const first = m.update.check_for_update();
    await flush();
    await m.update.check_for_update();
    release();
    await first;
    expect(m.core.calls.filter((c) => c.cmd === "check_update")).toHaveLength(1);
  });
});

describe("news probe", () => {
  it.each([
    ["an unreachable page", { newsUrl: "http://127.0.0.1:9/news/index.html" }, false, false],
    ["a reachable page", { newsUrl: "http://127.0.0.1:9/news/index.html" }, true, true],
    ["no address configured", { newsUrl: "" }, true, false],
  ])("%s", async (_name, urls, probe_answer, reachable) => {
    const m = await fresh();
    m.core.answer("service_urls", () => ({ faqUrl: "", websiteUrl: "", ...urls }));
    m.core.answer("probe_url", () => probe_answer);
    await m.news.probe_news();
    expect([m.news.NewsStore.remoteOk, m.news.NewsStore.checked]).toEqual([reachable, true]);
  });

  it("a core without the addresses reads as unreachable", async () => {
    const m = await fresh();
    await m.news.probe_news();
    expect([m.news.NewsStore.remoteOk, m.news.NewsStore.checked]).toEqual([false, true]);
  });
});

describe("update state transitions", () => {
  type Store = Awaited<ReturnType<typeof fresh>>;
  const answers: Record<string, (m: Store) => void> = {
    "an answer with an offer": (m) => m.core.answer("check_update", () => STATUS),
    "an answer without an offer": (m) =>
      m.core.answer("check_update", () => ({ ...STATUS, available: false, latest: "35.1016" })),
    "a rejected command": (m) =>
      m.core.answer("check_update", () => {
        throw "command bridge closed";
      }),
  };

  it.each([
    ["idle", "an answer with an offer", "available"],
    ["current", "an answer without an offer", "current"],
    ["error", "a rejected command", "error"],
    ["available", "an answer without an offer", "current"],
    ["current", "an answer with an offer", "available"],
    ["available", "a rejected command", "error"],
  ] as const)("%s, a silent check meets %s -> %s", async (from, answer, to) => {
    const m = await fresh();
    m.update.UpdateStore.state = from;
    answers[answer]!(m);
    await m.update.check_for_update(false);
    expect(m.update.UpdateStore.state).toBe(to);
  });

  it("a download runs only from available with an address; a failed one returns to available", async () => {
    const m = await fresh();
    m.core.answer("run_update", () => {
      throw "download failed";
    });
    for (const state of ["idle", "current", "error", "checking"] as const) {
      m.update.UpdateStore.state = state;
      await m.update.download_update();
      expect(m.update.UpdateStore.state).toBe(state);
    }
    m.update.UpdateStore.state = "available";
    await m.update.download_update();
    expect(m.core.calls).toEqual([]);
    Object.assign(m.update.UpdateStore, { url: "https://u/x.dmg", sha256: "ab" });
    const release = m.core.hold("run_update");
    const download = m.update.download_update();
    await flush();
    expect(m.update.UpdateStore.state).toBe("downloading");
    await m.update.check_for_update(true);
    expect(m.core.calls.map((c) => c.cmd)).toEqual(["run_update"]);
    release();
    await download;
    expect(m.update.UpdateStore.state).toBe("available");
    await m.update.download_update();
    expect(m.core.calls.at(-1)?.args).toEqual({ url: "https://u/x.dmg", sha256: "ab" });
  });

  it("a successful download leaves the store downloading: the program is ending", async () => {
    const m = await fresh();
    m.core.answer("check_update", () => STATUS);
    m.core.answer("run_update", () => null);
    await m.update.check_for_update(true);
    expect(m.update.UpdateStore.state).toBe("downloading");
    expect(m.toasts.ToastStore.list.map((t) => [t.kind, t.msg])).toEqual([["info", "Downloading update …"]]);
  });

  it("an interactive check that got no version from the server says it could not reach it", async () => {
    const m = await fresh();
    m.core.answer("check_update", () => ({ ...STATUS, available: false, latest: "", sha256: "" }));
    await m.update.check_for_update(true);
    expect(m.update.UpdateStore.state).toBe("current");
    expect(m.toasts.ToastStore.list.map((t) => [t.kind, t.msg])).toEqual([
      ["error", "The update server could not be reached."],
    ]);
    await m.update.check_for_update(false);
    expect(m.toasts.ToastStore.list).toHaveLength(1);
  });
});
