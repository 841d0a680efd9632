import { describe, expect, it, vi } from "vitest";
import { flush } from "../test_support/fake_core";

const ID = "dhd-1";

async function mode() {
  vi.resetModules();
  const core = (await import("../test_support/fake_core")).install_fake_core();
  for (const cmd of ["ember_connect", "ember_send", "ember_disconnect"]) core.answer(cmd, () => null);
  const modes = await import("../surfaces/surface_modes");
  const registry = await import("./ember_registry");
  await import("./ember_mode");
  const ember = modes.surface_mode("ember")!;
  return { core, ember, registry };
}

describe("Ember+ mode of the surface page", () => {
  it("registers as Ember+ with an IP field, without meters, serving the surface's Ember+ adapter", async () => {
    const { ember, registry } = await mode();
    expect(ember.label).toBe("Ember+");
    expect(ember.host_field).toEqual({ label: "IP", placeholder: "192.168.x.x" });
    expect(ember.show_meter).toBe(false);
    expect(ember.uses_token).toBeFalsy();
    ember.ensure(ID);
    expect(ember.adapter!(ID)).toBe(registry.find_ember_adapter(ID));
  });

  it("restores the host and connects only when there is one; Connect takes the page's host", async () => {
    const { core, ember, registry } = await mode();
    ember.restore("a", { label: "Lawo", host: "", token: "" });
    ember.restore("b", { label: "Lawo", host: "10.0.0.9:9000", token: "" });
    ember.connect("a", { host: "10.0.0.7", token: "", label: "DHD Core" });
    await flush();
    expect(core.calls.filter((c) => c.cmd === "ember_connect").map((c) => c.args)).toEqual([
      { coreId: "b", addr: "10.0.0.9:9000" },
      { coreId: "a", addr: "10.0.0.7" },
    ]);
    expect([ember.host("a"), ember.host("b"), ember.host("never")]).toEqual([
      "10.0.0.7",
      "10.0.0.9:9000",
      "",
    ]);
    ember.remove("b");
    expect(registry.find_ember_adapter("b")).toBeUndefined();
  });

  it("shows scanning, live and error states of the adapter", async () => {
    const { ember, registry } = await mode();
    expect(ember.status(ID, "10.0.0.9")).toBeUndefined();
    const adapter = registry.get_ember_adapter(ID);
    expect(ember.status(ID, "10.0.0.9")).toBeUndefined();
    adapter.config.scanning = true;
    expect(ember.status(ID, "10.0.0.9")).toEqual({
      state: "scanning",
      parts: [{ text: "10.0.0.9 · Ember+ …" }],
    });
    adapter.apply_state({
      connected: true,
      scanning: false,
      error: "",
      faders: [
        { id: 0, label: "Mic 1" },
        { id: 1, label: "Mic 2" },
      ],
    });
    expect(ember.status(ID, "10.0.0.9")).toEqual({
      state: "ok",
      parts: [{ text: "10.0.0.9 · Live · 2 ch" }],
    });
    adapter.apply_state({ connected: false, scanning: false, error: "connect 10.0.0.9:9000 failed" });
    expect(ember.status(ID, "10.0.0.9")).toEqual({
      state: "error",
      parts: [{ text: "connect 10.0.0.9:9000 failed" }],
    });
  });
});
