import { afterEach, describe, expect, it, vi } from "vitest";
import { flush, type FakeCore } from "../test_support/fake_core";

const ID = "dhd-1700000000000";

interface Channel {
  id: number;
  label?: string;
  fader?: number;
  on?: boolean;
  pfl?: boolean;
  faderMin?: number;
  faderMax?: number;
  onWritable?: boolean;
  pflWritable?: boolean;
}

/** A channel as the core's state text has it, with the given fields laid over the defaults. */
function channel(c: Channel) {
  return {
    label: `Ch ${c.id}`,
    fader: -20,
    on: false,
    pfl: false,
    faderMin: -100,
    faderMax: 10,
    faderWritable: true,
    onWritable: true,
    pflWritable: true,
    ...c,
  };
}

/** A fake core and the "ember:event" listener, with the adapter of one surface. */
async function link(host = " 127.0.0.1:9000 ") {
  vi.resetModules();
  const core: FakeCore = (await import("../test_support/fake_core")).install_fake_core();
  const transport = await import("../bridge/transport");
  const registry = await import("./ember_registry");
  for (const cmd of ["ember_connect", "ember_send", "ember_disconnect"]) core.answer(cmd, () => null);
  await registry.listen_ember_events();
  const adapter = registry.get_ember_adapter(ID);
  adapter.config.host = host;
  const report = (
    fields: { connected?: boolean; scanning?: boolean; error?: string; faders?: unknown[] },
    id = ID,
  ) =>
    transport.dispatch_event(
      "ember:event",
      JSON.stringify({
        type: "state",
        coreId: id,
        connected: false,
        scanning: false,
        error: "",
        vendor: "Lawo",
        company: "Lawo GmbH",
        product: "Ruby",
        fwVersion: "4.2",
        faders: [],
        ...fields,
      }),
    );
  const calls = (cmd: string) => core.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  const sent = () => calls("ember_send").map((args) => args.text as string);
  return { core, adapter, registry, transport, report, calls, sent };
}

type Link = Awaited<ReturnType<typeof link>>;

/** A link whose console has reported the given channels while connected. */
async function live(faders: Channel[] = [{ id: 0 }, { id: 1 }, { id: 2 }]): Promise<Link> {
  const l = await link();
  await l.adapter.connect();
  l.report({ connected: true, faders: faders.map(channel) });
  return l;
}

afterEach(() => vi.restoreAllMocks());

describe("Ember+ adapter: connecting and disconnecting", () => {
  it("starts empty and connects with the trimmed host, scanning until a report says otherwise", async () => {
    const l = await link();
    expect(l.adapter.faders).toEqual([]);
    expect(l.adapter.bindings).toEqual(Array(24).fill(-1));
    l.adapter.config.faderMin = -100;
    l.adapter.config.error = "connect 10.0.0.1:9000 failed";
    await l.adapter.connect();
    expect(l.calls("ember_connect")).toEqual([{ coreId: ID, addr: "127.0.0.1:9000" }]);
    expect(l.adapter.config).toMatchObject({
      connected: false,
      scanning: true,
      error: "",
      faderMin: -60,
      faderMax: 10,
    });
    l.report({ scanning: true, error: "Connecting..." });
    expect(l.adapter.config).toMatchObject({ connected: false, scanning: true, error: "Connecting..." });
    l.report({ connected: true, faders: [channel({ id: 0 })] });
    expect(l.adapter.config).toMatchObject({ connected: true, scanning: false, error: "" });
  });

  it("needs a host: only spaces report IP[:PORT] required and send nothing", async () => {
    const l = await link("   ");
    await l.adapter.connect();
    expect(l.adapter.config.error).toBe("IP[:PORT] required");
    expect(l.adapter.config.scanning).toBe(false);
    expect(l.calls("ember_connect")).toEqual([]);
  });

  it("shows a failing ember_connect's text and stops scanning", async () => {
    const l = await link();
    l.core.answer("ember_connect", () => {
      throw "invalid addr";
    });
    await l.adapter.connect();
    expect(l.adapter.config).toMatchObject({ error: "invalid addr", scanning: false });
  });

  it("drops the failure of a connect that a disconnect has overtaken", async () => {
    const l = await link();
    l.core.answer("ember_connect", () => {
      throw "invalid addr";
    });
    const release = l.core.hold("ember_connect");
    const pending = l.adapter.connect();
    l.adapter.disconnect();
    release();
    await pending;
    expect(l.adapter.config).toMatchObject({ error: "", scanning: false, connected: false });
  });

  it("disconnect idles every channel, keeps list and bindings, and ignores reports until the next connect", async () => {
    const l = await live([
      { id: 0, label: "Mic 1", fader: -5, on: true, pfl: true },
      { id: 1, label: "Mic 2" },
    ]);
    const bindings = [...l.adapter.bindings];
    l.adapter.disconnect();
    await flush();
    expect(l.calls("ember_disconnect")).toEqual([{ coreId: ID }]);
    expect(l.adapter.config).toMatchObject({ connected: false, scanning: false, error: "" });
    expect(l.adapter.faders.map((f) => [f.id, f.label, f.fader, f.on, f.pfl1])).toEqual([
      [0, "Mic 1", -Infinity, false, false],
      [1, "Mic 2", -Infinity, false, false],
    ]);
    expect(l.adapter.bindings).toEqual(bindings);
    l.report({ connected: true, faders: [channel({ id: 0, on: true })] });
    l.report({ error: "Disconnected" });
    expect(l.adapter.config).toMatchObject({ connected: false, error: "" });
    expect(l.adapter.faders[0]!.on).toBe(false);
    await l.adapter.connect();
    l.report({ connected: true, faders: [channel({ id: 0, on: true }), channel({ id: 1 })] });
    expect(l.adapter.config.connected).toBe(true);
    expect(l.adapter.faders[0]!.on).toBe(true);
  });

  it("ignores reports of other surfaces and payloads that are not JSON", async () => {
    const l = await live([{ id: 0, fader: -5 }]);
    l.report({ connected: false, error: "Disconnected" }, "other");
    l.transport.dispatch_event("ember:event", "{not json");
    l.transport.dispatch_event("ember:event", JSON.stringify([{ coreId: ID }]));
    expect(l.adapter.config).toMatchObject({ connected: true, error: "" });
    expect(l.adapter.faders[0]!.fader).toBe(-5);
  });

  it("forgets a removed adapter: later reports make nothing", async () => {
    const l = await live();
    l.registry.remove_ember_adapter(ID);
    expect(l.calls("ember_disconnect")).toEqual([{ coreId: ID }]);
    l.report({ connected: true, faders: [channel({ id: 0 })] });
    expect(l.registry.find_ember_adapter(ID)).toBeUndefined();
  });
});

describe("Ember+ adapter: state reports", () => {
  it("builds records from a report: pfl as pfl1, no second PFL or solo, writable unless said false", async () => {
    const l = await live([
      { id: 3, label: "Mic 1", fader: -12.5, on: true, pfl: true, pflWritable: false },
      { id: 7, label: "Music", fader: -160, onWritable: false },
    ]);
    expect(l.adapter.faders).toEqual([
      {
        id: 3,
        label: "Mic 1",
        fader: -12.5,
        on: true,
        pfl1: true,
        pfl2: false,
        solo: false,
        meter: { input: [-160, -160], afl: [-160, -160] },
        onWritable: true,
        pflWritable: false,
      },
      {
        id: 7,
        label: "Music",
        fader: -160,
        on: false,
        pfl1: false,
        pfl2: false,
        solo: false,
        meter: { input: [-160, -160], afl: [-160, -160] },
        onWritable: false,
        pflWritable: true,
      },
    ]);
  });

  it("updates the same channels in place and rebuilds the list when ids or their order change", async () => {
    const l = await live([{ id: 0 }, { id: 1 }]);
    const first = l.adapter.faders[0]!;
    l.report({
      connected: true,
      faders: [channel({ id: 0, label: "Host", fader: -3, on: true }), channel({ id: 1 })],
    });
    expect(l.adapter.faders[0]).toBe(first);
    expect([first.label, first.fader, first.on]).toEqual(["Host", -3, true]);

    for (const ids of [
      [0, 1, 2],
      [1, 0],
    ]) {
      const before = l.adapter.faders[0]!;
      before.solo = true;
      l.report({ connected: true, faders: ids.map((id) => channel({ id })) });
      expect(l.adapter.faders.map((f) => f.id)).toEqual(ids);
      expect(l.adapter.faders[0]).not.toBe(before);
      expect(l.adapter.faders.every((f) => !f.solo && !f.pfl2)).toBe(true);
    }
  });

  it("takes the fader range of the first channel that has a proper one", async () => {
    const cases: [Channel[], [number, number]][] = [
      [[{ id: 0, faderMin: -60, faderMax: 10 }], [-60, 10]],
      [
        [
          { id: 0, faderMin: 0, faderMax: 0 },
          { id: 1, faderMin: -90, faderMax: 12 },
        ],
        [-90, 12],
      ],
      [
        [
          { id: 0, faderMin: 5, faderMax: -5 },
          { id: 1, faderMin: 3, faderMax: 3 },
        ],
        [-40, 5],
      ],
    ];
    for (const [faders, range] of cases) {
      const l = await link();
      await l.adapter.connect();
      l.adapter.config.faderMin = -40;
      l.adapter.config.faderMax = 5;
      l.report({ connected: true, faders: faders.map(channel) });
      expect([l.adapter.config.faderMin, l.adapter.config.faderMax]).toEqual(range);
    }
  });

  it("binds up to 24 channels on a fresh adapter, and never over a binding the user made", async () => {
    const ids = Array.from({ length: 30 }, (_, i) => i + 100);
    const l = await live(ids.map((id) => ({ id })));
    expect(l.adapter.bindings).toEqual(ids.slice(0, 24));

    const m = await link();
    m.adapter.bindings[5] = 2;
    await m.adapter.connect();
    m.report({ connected: true, faders: [channel({ id: 1 }), channel({ id: 2 })] });
    expect(m.adapter.bindings).toEqual([-1, -1, -1, -1, -1, 2, ...Array(18).fill(-1)]);
  });

  it("a report without channels idles them while not connected and leaves them while connected", async () => {
    const l = await live([{ id: 0, fader: -5, on: true }]);
    l.report({ connected: true, scanning: false, faders: [] });
    expect([l.adapter.faders[0]!.fader, l.adapter.faders[0]!.on]).toEqual([-5, true]);
    l.report({ connected: false, error: "Disconnected" });
    expect(l.adapter.config.error).toBe("Disconnected");
    expect(l.adapter.faders.map((f) => [f.label, f.fader, f.on])).toEqual([["Ch 0", -Infinity, false]]);
  });

  it("reads a missing error as empty and entries that are no channel as absent", async () => {
    const l = await live([{ id: 0 }]);
    l.transport.dispatch_event(
      "ember:event",
      JSON.stringify({
        type: "state",
        coreId: ID,
        connected: true,
        faders: [channel({ id: 0 }), null, { id: "x" }],
      }),
    );
    expect(l.adapter.config.error).toBe("");
    expect(l.adapter.faders.map((f) => f.id)).toEqual([0]);
  });
});

describe("Ember+ adapter: writes", () => {
  it("sends one console command per write and changes nothing locally", async () => {
    const l = await live([{ id: 3, fader: -20 }]);
    l.adapter.setFader(3, -12.5);
    l.adapter.setFader(3, -Infinity);
    l.adapter.setOn(3, true);
    l.adapter.setPfl(3, false);
    await flush();
    expect(l.sent()).toEqual([
      '{"type":"setFader","ch":3,"value":-12.5}',
      '{"type":"setFader","ch":3,"value":-160}',
      '{"type":"setOn","ch":3,"value":true}',
      '{"type":"setPfl","ch":3,"value":false}',
    ]);
    expect(l.calls("ember_send").every((args) => args.coreId === ID)).toBe(true);
    expect([l.adapter.faders[0]!.fader, l.adapter.faders[0]!.on]).toEqual([-20, false]);
  });

  it("sends nothing for a level that is no number, and ignores a failing ember_send", async () => {
    const l = await live([{ id: 3 }]);
    l.core.answer("ember_send", () => {
      throw "[json.exception.parse_error.101] parse error";
    });
    l.adapter.setFader(3, Number.NaN);
    l.adapter.setOn(3, true);
    await flush();
    expect(l.sent()).toEqual(['{"type":"setOn","ch":3,"value":true}']);
    expect(l.adapter.config.error).toBe("");
  });
});
