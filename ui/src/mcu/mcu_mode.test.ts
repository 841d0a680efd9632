import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { surface_mode } from "../surfaces/surface_modes";
import { flush, install_fake_core, type FakeCore } from "../test_support/fake_core";
import { MCU_MODE, mcu_status } from "./mcu_mode";
import { mcu_model_get } from "./mcu_model.svelte";
import { mcu_session_for, mcu_session_get } from "./mcu_session.svelte";

const ID = "dhd-4";
let core: FakeCore;

beforeEach(() => {
  core = install_fake_core();
  core.answer("mcu_connect", () => null);
  core.answer("mcu_disconnect", () => null);
});

afterEach(() => MCU_MODE.remove(ID));

describe("the MIDI MCU mode", () => {
  it("is registered for the surface page", () => {
    expect(surface_mode("mcu")).toBe(MCU_MODE);
    expect(MCU_MODE.host_field).toEqual({ label: "IP:PORT", placeholder: "192.168.x.x:5004", wide: true });
  });

  it("restores a stored surface and connects it only when it has a host", async () => {
    MCU_MODE.restore(ID, { label: "MCU Surface", host: "", token: "" });
    await flush();
    expect(core.calls).toEqual([]);
    expect(mcu_session_get(ID)?.config.name).toBe("MCU Surface");
    MCU_MODE.restore(ID, { label: "Studio", host: "10.0.0.7:5004", token: "" });
    await flush();
    expect(core.calls).toEqual([
      { cmd: "mcu_connect", args: { coreId: ID, addr: "10.0.0.7:5004", name: "Studio" } },
    ]);
    expect(mcu_model_get(ID)?.mcuActive.active).toBe(true);
    expect(MCU_MODE.host(ID)).toBe("10.0.0.7:5004");
  });

  it("connects with the page's host and label, and disconnect leaves MCU mode", async () => {
    MCU_MODE.connect(ID, { host: "127.0.0.1", token: "", label: "MCU Surface" });
    await flush();
    expect(mcu_model_get(ID)?._mcuMode).toBe(true);
    MCU_MODE.disconnect(ID);
    await flush();
    expect(mcu_model_get(ID)?._mcuMode).toBe(false);
    expect(core.calls.map((call) => call.cmd)).toEqual(["mcu_connect", "mcu_disconnect"]);
  });

  it("forgets the session and the model when the surface goes", async () => {
    MCU_MODE.connect(ID, { host: "127.0.0.1", token: "", label: "MCU Surface" });
    MCU_MODE.remove(ID);
    await flush();
    expect(mcu_session_get(ID)).toBeUndefined();
    expect(mcu_model_get(ID)).toBeUndefined();
    expect(core.calls.at(-1)?.cmd).toBe("mcu_disconnect");
  });
});

describe("mcu_status", () => {
  const HOST = "10.0.0.7:5004";
  it.each([
    [{ connecting: true }, { state: "scanning", parts: [{ text: `${HOST} · Connecting…` }] }],
    [{ connected: true }, { state: "ok", parts: [{ text: `${HOST} · Live` }] }],
    [
      { connected: true, warning: "invalid-midi", warningMore: 6 },
      {
        state: "ok",
        parts: [
          { text: `${HOST} · Live` },
          { text: " · Invalid MIDI data from the peer dropped", tone: "warning", title: "6 more within 5 s" },
        ],
      },
    ],
    [
      { connected: true, warning: "send-too-long", warningMore: 0 },
      {
        state: "ok",
        parts: [
          { text: `${HOST} · Live` },
          { text: " · Outgoing MIDI message too long — not sent", tone: "warning" },
        ],
      },
    ],
    [{ error: "timeout" }, { state: "error", parts: [{ text: "Connection timeout" }] }],
    [
      { connected: true, error: "out-of-memory", warning: "invalid-midi" },
      { state: "error", parts: [{ text: "Out of memory — MIDI data dropped" }] },
    ],
    [{ error: "invalid port" }, { state: "error", parts: [{ text: "RTP-MIDI: invalid port" }] }],
    [{}, undefined],
  ])("%j", (config, line) => {
    Object.assign(mcu_session_for(ID).config, config);
    expect(mcu_status(ID, HOST)).toEqual(line);
  });

  it("reads Disconnected for a surface without a session", () => {
    expect(mcu_status("dhd-unknown", HOST)).toBeUndefined();
  });
});
