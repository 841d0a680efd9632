import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, type FakeCore } from "../test_support/fake_core";
import { FADERS } from "../test_support/dhd_faders";

const ID = "dhd-1700000000000";

const SCAN = [
  '{"msgID":1,"method":"get","path":"/audio/mixers/0/faders/"}',
  '{"msgID":2,"method":"subscribe","path":"/audio/mixers/0/faders/"}',
  '{"msgID":3,"method":"get","path":"/range/audio/mixers/0/faders/0/fader"}',
];

/** A fake core (commands) and its "dhd:event" events, with the adapter of one surface. */
async function link({ host = " 127.0.0.1:8080 ", token = "" } = {}) {
  vi.resetModules();
  const core: FakeCore = (await import("../test_support/fake_core")).install_fake_core();
  const transport = await import("../bridge/transport");
  const registry = await import("./dhd_registry");
  for (const cmd of ["dhd_connect", "dhd_send", "dhd_disconnect"]) core.answer(cmd, () => null);
  await registry.listen_dhd_events();
  const adapter = registry.get_dhd_adapter(ID);
  adapter.config.host = host;
  adapter.config.token = token;
  const event = (payload: object) =>
    transport.dispatch_event("dhd:event", JSON.stringify({ coreId: ID, ...payload }));
  const sent = () => core.calls.filter((c) => c.cmd === "dhd_send").map((c) => c.args.text as string);
  const connects = () => core.calls.filter((c) => c.cmd === "dhd_connect");
  return {
    core,
    adapter,
    registry,
    sent,
    connects,
    connected: () => event({ type: "connected" }),
    disconnected: (error?: string) => event({ type: "disconnected", ...(error ? { error } : {}) }),
    message: (text: object | string) =>
      event({ type: "message", text: typeof text === "string" ? text : JSON.stringify(text) }),
    /** Connects and lets the dhd_connect call through. */
    async start() {
      await adapter.connect();
      await flush();
    },
  };
}

type Link = Awaited<ReturnType<typeof link>>;

/** A started link that has its fader list. */
async function live(shape: "object" | "array" = "object", options = {}): Promise<Link> {
  const l = await link(options);
  await l.start();
  l.connected();
  const mixer = { faders: FADERS };
  l.message({
    msgID: 1,
    success: true,
    payload: { audio: { mixers: shape === "array" ? [mixer] : { 0: mixer } } },
  });
  return l;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("DHD adapter: connecting and authenticating", () => {
  it("starts empty, connects with the trimmed host, and without a token sends exactly the scan", async () => {
    const l = await link();
    expect(l.adapter.faders).toEqual([]);
    expect(l.adapter.bindings).toEqual(Array(24).fill(-1));
    expect([l.adapter.config.faderMin, l.adapter.config.faderMax]).toEqual([-60, 10]);
    await l.start();
    expect(l.connects().map((c) => c.args)).toEqual([{ coreId: ID, addr: "127.0.0.1:8080" }]);
    expect(l.adapter.config.connected).toBe(false);
    l.connected();
    expect(l.adapter.config).toMatchObject({ connected: true, scanning: true, error: "" });
    await flush();
    expect(l.sent()).toEqual(SCAN);
  });

  it("with a token authenticates first and scans after the DHD core agrees", async () => {
    const l = await link({ token: "abc" });
    await l.start();
    l.connected();
    await flush();
    expect(l.sent()).toEqual(['{"msgID":1,"method":"auth","token":"abc"}']);
    l.message({ msgID: "1", success: "True" });
    await flush();
    expect(l.sent().slice(1)).toEqual([
      '{"msgID":2,"method":"get","path":"/audio/mixers/0/faders/"}',
      '{"msgID":3,"method":"subscribe","path":"/audio/mixers/0/faders/"}',
      '{"msgID":4,"method":"get","path":"/range/audio/mixers/0/faders/0/fader"}',
    ]);
  });

  it.each([
    [{ code: 1281 }, "DHD: invalid token"],
    [{ error: { code: 1281, message: "invalid token" } }, "DHD: invalid token"],
    [{ code: "1290" }, "DHD: max connections exceeded on device"],
    [{ error: 1280 }, "DHD: token required"],
    [{ error: "denied" }, "DHD error (msgID=1)"],
    [{ success: "no" }, "DHD error (msgID=1)"],
  ])("a refused token (%j) shows %s and stops before the scan", async (reply, text) => {
    const log = vi.spyOn(console, "log");
    const l = await link({ token: "abc" });
    await l.start();
    l.connected();
    l.message({ msgID: 1, success: false, ...reply });
    await flush();
    expect(l.adapter.config).toMatchObject({ error: text, scanning: false, connected: true });
    vi.advanceTimersByTime(6000);
    await flush();
    expect(l.sent()).toEqual(['{"msgID":1,"method":"auth","token":"abc"}']);
    expect(l.adapter.config.error).toBe(text);
    expect(JSON.stringify([log.mock.calls, l.adapter.config.error])).not.toContain("abc");
  });

  it("scans anyway when the DHD core does not answer the auth within 1500 ms", async () => {
    const l = await link({ token: "abc" });
    await l.start();
    l.connected();
    vi.advanceTimersByTime(1499);
    await flush();
    expect(l.sent()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await flush();
    expect(
      l
        .sent()
        .slice(1)
        .map((t) => JSON.parse(t).msgID),
    ).toEqual([2, 3, 4]);
    l.message({ msgID: 1, success: true });
    await flush();
    expect(l.sent()).toHaveLength(4);
    expect(l.adapter.config.scanning).toBe(true);
  });

  it("an empty host needs no core; a refused dhd_connect shows the core's text", async () => {
    const l = await link({ host: "   " });
    await l.start();
    expect(l.adapter.config.error).toBe("IP[:PORT] required");
    expect(l.connects()).toEqual([]);
    l.adapter.config.host = "core";
    l.core.answer("dhd_connect", () => {
      throw "Resource temporarily unavailable";
    });
    await l.start();
    expect(l.adapter.config.error).toBe("Resource temporarily unavailable");
  });
});

describe("DHD adapter: the fader list", () => {
  it.each(["object", "array"] as const)(
    "mixers as %s give the faders sorted by id, with label fallbacks, bound to the first slots",
    async (shape) => {
      const l = await live(shape);
      expect(l.adapter.faders.map((f) => [f.id, f.label, f.fader])).toEqual([
        [0, "Mic 1", -6],
        [1, "Line 2", 0],
        [4, "Ch 5", -12.5],
      ]);
      expect(l.adapter.config.scanning).toBe(false);
      expect(l.adapter.bindings.slice(0, 4)).toEqual([0, 1, 4, -1]);
      expect(l.adapter._getId).toBe(-1);
    },
  );

  it("takes the fader range only when it is a proper one", async () => {
    const l = await live();
    for (const payload of [{ _min: 10, _max: -60 }, { _min: "-100", _max: 10 }, { _min: -100 }]) {
      l.adapter._rangeId = 3;
      l.message({ msgID: 3, success: true, payload });
      expect([l.adapter.config.faderMin, l.adapter.config.faderMax]).toEqual([-60, 10]);
    }
    l.adapter._rangeId = 3;
    l.message({ msgID: 3, success: false, payload: { _min: -100, _max: 10 } });
    expect(l.adapter.config.faderMin).toBe(-60);
    l.adapter._rangeId = 3;
    l.message({ msgID: 3, success: true, payload: { _min: -100, _max: 12 } });
    expect([l.adapter.config.faderMin, l.adapter.config.faderMax]).toEqual([-100, 12]);
    expect(l.adapter.config.error).toBe("");
  });

  it("a later snapshot updates records in place and cuts a longer list", async () => {
    const l = await live();
    const first = l.adapter.faders[0];
    l.adapter.bindings[5] = 1;
    l.message({
      msgID: 9,
      success: true,
      payload: { audio: { mixers: { 0: { faders: { 0: { label: "A" } } } } } },
    });
    expect(l.adapter.faders).toHaveLength(1);
    expect(l.adapter.faders[0]).toBe(first);
    expect(first).toMatchObject({ id: 0, label: "A", fader: 0, on: false });
    expect(l.adapter.bindings.slice(0, 6)).toEqual([0, 1, 4, -1, -1, 1]);
  });

  it("a failed fader-list reply ends the scan with its text; other failures only show theirs", async () => {
    const l = await link();
    await l.start();
    l.connected();
    l.message({ msgID: 2, success: false, code: 404 });
    expect(l.adapter.config).toMatchObject({ error: "DHD error (msgID=2)", scanning: true });
    l.message({ msgID: 1, success: false, error: { code: 1280 } });
    expect(l.adapter.config).toMatchObject({ error: "DHD: token required", scanning: false });
  });

  it("shows the scan timeout when no fader list comes within 6 s", async () => {
    const l = await link();
    await l.start();
    l.connected();
    vi.advanceTimersByTime(5999);
    expect(l.adapter.config.scanning).toBe(true);
    vi.advanceTimersByTime(1);
    expect(l.adapter.config).toMatchObject({ scanning: false, error: "Scan timeout — check WS log (⌥)" });
  });

  it("pushes patch their faders; a push into an empty list is a snapshot", async () => {
    const l = await link();
    await l.start();
    l.connected();
    l.message({ method: "update", payload: { 7: { label: "Pushed" } } });
    expect(l.adapter.faders.map((f) => [f.id, f.label])).toEqual([[7, "Pushed"]]);
    expect(l.adapter.config.scanning).toBe(false);
    l.message({
      method: "update",
      payload: { 7: { fader: -3, on: true, meter: { _input: [-9, -8] } }, 8: { on: true } },
    });
    l.message({ method: "update", payload: { audio: { mixers: [{ faders: { 7: { pfl1: true } } }] } } });
    l.message({ method: "update", payload: { _info: {} } });
    l.message("not json");
    l.message("42");
    expect(l.adapter.faders).toHaveLength(1);
    expect(l.adapter.faders[0]).toMatchObject({
      fader: -3,
      on: true,
      pfl1: true,
      meter: { input: [-9, -8] },
    });
  });
});

describe("DHD adapter: writing", () => {
  it("setFader, ON and PFL change the record at once and send the exact set texts", async () => {
    const l = await live();
    const before = l.sent().length;
    l.adapter.setFader(2, -6);
    l.adapter.setOn(1, true);
    l.adapter.setPfl(1, true);
    l.adapter.setFader(0, -Infinity);
    l.adapter.setFader(0, Number.NaN);
    await flush();
    expect(l.sent().slice(before)).toEqual([
      '{"msgID":4,"method":"set","path":"/audio/mixers/0/faders/2/fader","payload":-6}',
      '{"msgID":5,"method":"set","path":"/audio/mixers/0/faders/1/on","payload":true}',
      '{"msgID":6,"method":"set","path":"/audio/mixers/0/faders/1/pfl1","payload":true}',
      '{"msgID":7,"method":"set","path":"/audio/mixers/0/faders/0/fader","payload":-160}',
    ]);
    expect(l.adapter.faders.find((f) => f.id === 1)).toMatchObject({ on: true, pfl1: true });
    expect(l.adapter.faders[0]?.fader).toBe(-160);
  });
});

describe("DHD adapter: losing and restarting the link", () => {
  it("a closed link idles the faders and connects again 15 s later", async () => {
    const l = await live();
    l.disconnected();
    expect(l.adapter.config).toMatchObject({
      connected: false,
      scanning: false,
      error: "WS disconnected — reconnecting…",
    });
    expect(l.adapter.faders.map((f) => [f.label, f.fader, f.on])).toEqual([
      ["Mic 1", -Infinity, false],
      ["Line 2", -Infinity, false],
      ["Ch 5", -Infinity, false],
    ]);
    vi.advanceTimersByTime(14999);
    await flush();
    expect(l.connects()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await flush();
    expect(l.connects()).toHaveLength(2);
  });

  it("a failed attempt shows its reason and retries; without a host it only says so", async () => {
    const l = await link();
    await l.start();
    l.disconnected("connect failed: Connection refused");
    expect(l.adapter.config.error).toBe("connect failed: Connection refused");
    vi.advanceTimersByTime(15000);
    await flush();
    expect(l.connects()).toHaveLength(2);
    l.connected();
    l.adapter.config.host = "";
    l.disconnected();
    expect(l.adapter.config.error).toBe("WS disconnected");
    vi.advanceTimersByTime(30000);
    await flush();
    expect(l.connects()).toHaveLength(2);
  });

  it("an uptime that stops counting restarts the link; one that counts, or is an object, does not", async () => {
    const l = await live();
    const poll = async (payload: unknown) => {
      vi.advanceTimersByTime(15000);
      await flush();
      const last = JSON.parse(l.sent().at(-1)!);
      expect(last).toMatchObject({ method: "get", path: "/general/_uptime" });
      l.message({ msgID: last.msgID, success: true, payload });
      await flush();
    };
    await poll(1000);
    await poll(1015);
    await poll({ s: 1 });
    await poll({ s: 1 });
    expect(l.connects()).toHaveLength(1);
    await poll(1030);
    await poll(1030);
    expect(l.connects()).toHaveLength(2);
    expect(l.adapter.faders).toEqual([]);
    expect(l.adapter._msgId).toBe(0);
  });

  it("after disconnect() nothing the old link says changes anything, a late connected included", async () => {
    const l = await live();
    l.adapter.disconnect();
    await flush();
    expect(l.core.calls.filter((c) => c.cmd === "dhd_disconnect").map((c) => c.args)).toEqual([
      { coreId: ID },
    ]);
    expect(l.adapter.faders.map((f) => f.fader)).toEqual([-Infinity, -Infinity, -Infinity]);
    expect(l.adapter.bindings.slice(0, 3)).toEqual([0, 1, 4]);
    const sent = l.sent().length;
    l.message({ method: "update", payload: { 0: { fader: 5 } } });
    l.connected();
    l.disconnected();
    vi.advanceTimersByTime(60000);
    await flush();
    expect(l.adapter.config).toMatchObject({ connected: false, scanning: false, error: "" });
    expect(l.adapter.faders[0]?.fader).toBe(-Infinity);
    expect(l.sent()).toHaveLength(sent);
    expect(l.connects()).toHaveLength(1);
    await l.start();
    l.connected();
    expect(l.adapter.config.connected).toBe(true);
  });

  it("removing the surface's adapter disconnects it", async () => {
    const l = await live();
    l.registry.remove_dhd_adapter(ID);
    await flush();
    expect(l.core.calls.at(-1)).toEqual({ cmd: "dhd_disconnect", args: { coreId: ID } });
    expect(l.registry.find_dhd_adapter(ID)).toBeUndefined();
    expect(l.registry.get_dhd_adapter(ID)).not.toBe(l.adapter);
  });
});

describe("DHD adapter: the dialogue's phase", () => {
  it.each([
    [
      "without a token",
      "",
      [
        ["connected", { step: "scanning", msgId: 1 }],
        ["list of 1", { step: "listed" }],
      ],
    ],
    [
      "with a token",
      "abc",
      [
        ["connected", { step: "authenticating", msgId: 1 }],
        ["refusal of 1", { step: "authenticating", msgId: 1 }],
        ["approval of 1", { step: "scanning", msgId: 2 }],
        ["refusal of 2", { step: "scanning", msgId: 2 }],
        ["list of 9", { step: "scanning", msgId: 2 }],
        ["list of 2", { step: "listed" }],
      ],
    ],
  ] as const)(
    "%s goes step by step, and a refusal or another reply leaves the step",
    async (_name, token, steps) => {
      const l = await link({ token });
      await l.start();
      expect(l.adapter._phase).toEqual({ step: "idle" });
      const list = { audio: { mixers: { 0: { faders: FADERS } } } };
      for (const [arrival, phase] of steps) {
        const [kind, , id] = arrival.split(" ");
        if (kind === "connected") l.connected();
        else if (kind === "refusal") l.message({ msgID: Number(id), success: false, error: { code: 1281 } });
        else if (kind === "approval") l.message({ msgID: Number(id), success: true });
        else l.message({ msgID: Number(id), success: true, payload: list });
        expect(l.adapter._phase, arrival).toEqual(phase);
      }
    },
  );

  it.each([
    ["a text that is no JSON", "not json {", "the DHD core sent a text that is no JSON (10 characters)"],
    ["JSON that is no object", "[1,2]", "the DHD core sent JSON that is no object"],
  ])("reports %s to the log and changes nothing", async (_name, text, logged) => {
    const l = await live();
    const before = JSON.stringify([l.adapter.faders, l.adapter.config, l.adapter._phase]);
    l.message(text);
    expect(vi.mocked(console.warn).mock.calls.map(([line]) => String(line))).toEqual([
      expect.stringContaining(`${ID}: ${logged}`),
    ]);
    expect(JSON.stringify([l.adapter.faders, l.adapter.config, l.adapter._phase])).toBe(before);
  });
});
