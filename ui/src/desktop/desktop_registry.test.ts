import { afterEach, describe, expect, it, vi } from "vitest";
import { flush } from "../test_support/fake_core";
import { DEVICE_PFL, fader, ID, live, page, TWO_SINES } from "../test_support/desktop_page";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("output problems", () => {
  it("a missing PGM shows once, again only after a connected state without a problem", async () => {
    const p = await page();
    p.outputs.DesktopOutputsStore.pgm = "USB Desk";
    const missing =
      "error: PGM output “USB Desk” is not connected. Choose another under ⋮ → Configuration → Audio.";
    p.state({ error: "pgm-missing" });
    p.state({ error: "pgm-missing" });
    p.state({ error: "" });
    expect(p.toast_texts()).toEqual([missing]);
    p.running();
    p.state({ error: "pgm-missing" });
    expect(p.toast_texts()).toEqual([missing, missing]);
  });

  it("a PFL problem shows once per route and name", async () => {
    const p = await page();
    const lost = { ...DEVICE_PFL, route: "lost", rate: 0, channels: 0 };
    p.running(TWO_SINES, lost);
    p.running(TWO_SINES, lost);
    p.running(TWO_SINES, { ...lost, route: "missing" });
    expect(p.toast_texts()).toEqual([
      "error: PFL output “PFL_Out” is no longer available — PFL is silent.",
      "error: PFL output “PFL_Out” is not connected — PFL is silent.",
    ]);
  });

  it("PFL without a PFL output explains itself once per connection", async () => {
    const p = await live();
    p.running(TWO_SINES, { ...DEVICE_PFL, route: "off", name: "" });
    p.adapter.setPfl(0, true);
    p.adapter.setPfl(0, false);
    p.adapter.setPfl(1, true);
    const hint =
      "info: No PFL output is chosen, so PFL keys are silent. Choose one under ⋮ → Configuration → Audio.";
    expect(p.toast_texts()).toEqual([hint]);
    p.adapter.connect();
    p.running(TWO_SINES, { ...DEVICE_PFL, route: "off", name: "" });
    p.adapter.setPfl(0, true);
    expect(p.toast_texts()).toEqual([hint, hint]);
  });
});

describe("output changes", () => {
  it("PGM on PFL only reconfigures; a new block size restarts the session in order", async () => {
    const p = await live();
    p.registry.apply_desktop_outputs({ pgmOnPfl: true });
    await flush();
    expect(p.core.calls.map((c) => c.cmd)).toEqual(["save_settings", "desktop_set_outputs"]);
    expect(p.calls("desktop_set_outputs")).toEqual([
      { coreId: ID, pgm: "", pfl: "", pgmOnPfl: true, bufferFrames: 0 },
    ]);
    expect(p.store.get_settings().desktopOutputs).toEqual({
      pgm: "",
      pfl: "",
      pgmOnPfl: true,
      bufferFrames: 0,
    });

    p.core.calls.length = 0;
    const release = p.core.hold("desktop_disconnect");
    p.registry.apply_desktop_outputs({ bufferFrames: 960 });
    await flush();
    expect(p.core.calls.map((c) => c.cmd).filter((c) => c.startsWith("desktop"))).toEqual([
      "desktop_disconnect",
    ]);
    release();
    await flush();
    expect(p.calls("desktop_connect")).toEqual([
      { coreId: ID, pgm: "", pfl: "", pgmOnPfl: true, bufferFrames: 960 },
    ]);
    expect(p.adapter.config.scanning).toBe(true);
  });

  it("the Configuration drawer reports on the running adapter, else a failed one, never a busy one", async () => {
    const p = await page();
    const other = p.registry.desktop_adapter_for("desktop-2");
    expect(p.registry.active_desktop_adapter()).toBeUndefined();
    other.config.error = "busy";
    expect(p.registry.active_desktop_adapter()).toBeUndefined();
    other.config.error = "output-lost";
    expect(p.registry.active_desktop_adapter()).toBe(other);
    p.adapter.connect();
    expect(p.registry.active_desktop_adapter()).toBe(p.adapter);
    p.registry.drop_desktop_adapter(ID);
    expect(p.registry.active_desktop_adapter()).toBe(other);
  });

  it("events for other surfaces and unreadable payloads change nothing", async () => {
    const p = await live();
    p.running([fader({ id: 0, label: "Other" })]);
    p.emit({ type: "state", connected: false, error: "output-lost" }, "desktop-9");
    const { dispatch_event } = await import("../bridge/transport");
    dispatch_event("desktop:event", "{not json");
    expect(p.adapter.config.connected).toBe(true);
    expect(p.adapter.faders.map((f) => f.label)).toEqual(["Other"]);
  });
});
