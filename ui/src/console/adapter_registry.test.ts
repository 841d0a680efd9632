import { afterEach, describe, expect, it, vi } from "vitest";
import { flush } from "../test_support/fake_core";

async function fresh() {
  vi.resetModules();
  const fake = await import("../test_support/fake_core");
  return {
    fake,
    transport: await import("../bridge/transport"),
    registry: await import("./adapter_registry"),
  };
}

class Probe {
  disconnects = 0;
  got: unknown[] = [];
  constructor(readonly coreId: string) {}
  disconnect() {
    this.disconnects++;
  }
}

afterEach(() => vi.restoreAllMocks());

describe("adapter registry", () => {
  it("makes one adapter per surface; remove disconnects it and forgets it", async () => {
    const { registry } = await fresh();
    const adapters = new registry.AdapterRegistry((id) => new Probe(id));
    expect(adapters.find("a")).toBeUndefined();
    const a = adapters.get("a");
    expect(adapters.get("a")).toBe(a);
    expect(adapters.find("a")).toBe(a);
    adapters.remove("a");
    expect(a.disconnects).toBe(1);
    expect(adapters.find("a")).toBeUndefined();
    adapters.remove("a");
    expect(a.disconnects).toBe(1);
    expect(adapters.get("a")).not.toBe(a);
  });
});

describe("adapter event listener", () => {
  it("hands each parsed payload to its surface's adapter, once, however often it is installed", async () => {
    const { fake, transport, registry } = await fresh();
    fake.install_fake_core();
    const adapters = new registry.AdapterRegistry((id) => new Probe(id));
    const listen = registry.adapter_event_listener("dhd:event", adapters, (adapter, payload) =>
      adapter.got.push(payload),
    );
    await listen();
    await listen();
    const a = adapters.get("a");
    transport.dispatch_event("dhd:event", '{"type":"connected","coreId":"a"}');
    transport.dispatch_event("dhd:event", '{"type":"connected","coreId":"nobody"}');
    transport.dispatch_event("dhd:event", "not json");
    transport.dispatch_event("dhd:event", '["a"]');
    transport.dispatch_event("dhd:event", '{"type":"connected","coreId":7}');
    transport.dispatch_event("ember:event", '{"type":"connected","coreId":"a"}');
    await flush();
    expect(a.got).toEqual([{ type: "connected", coreId: "a" }]);
    expect(adapters.find("nobody")).toBeUndefined();
  });

  it("fails with the subscription and is not tried again", async () => {
    const { fake, transport, registry } = await fresh();
    transport.use_transport_for_tests(undefined);
    const adapters = new registry.AdapterRegistry((id) => new Probe(id));
    const listen = registry.adapter_event_listener("dhd:event", adapters, (adapter, payload) =>
      adapter.got.push(payload),
    );
    await expect(listen()).rejects.toThrow(transport.NO_BRIDGE_TEXT);
    fake.install_fake_core();
    await expect(listen()).resolves.toBeUndefined();
    const a = adapters.get("a");
    transport.dispatch_event("dhd:event", '{"type":"connected","coreId":"a"}');
    expect(a.got).toEqual([]);
  });
});
