import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, install_fake_core, type FakeCore } from "../test_support/fake_core";
import { drop_mcu_session, mcu_code_text, mcu_session_for, mcu_session_get } from "./mcu_session.svelte";

let core: FakeCore;

beforeEach(() => {
  vi.useFakeTimers();
  core = install_fake_core();
  core.answer("mcu_connect", () => null);
  core.answer("mcu_disconnect", () => null);
});

afterEach(() => {
  drop_mcu_session("desktop-1");
  vi.useRealTimers();
});

function session(host: string, name = "") {
  const s = mcu_session_for("desktop-1");
  s.config.host = host;
  s.config.name = name;
  return s;
}

describe("McuSession", () => {
  it("needs a host and invokes nothing without one", async () => {
    const s = session("   ");
    await s.connect();
    expect(s.config.error).toBe("no-host");
    expect(s.config.connecting).toBe(false);
    expect(core.calls).toEqual([]);
  });

  it("connects with the trimmed host and the name, Surface when none", async () => {
    const s = session("  127.0.0.1:5004 ");
    await s.connect();
    await session("10.0.0.2", "Studio A").connect();
    expect(core.calls.map((call) => call.args)).toEqual([
      { coreId: "desktop-1", addr: "127.0.0.1:5004", name: "Surface" },
      { coreId: "desktop-1", addr: "10.0.0.2", name: "Studio A" },
    ]);
    expect(s.config.connecting).toBe(true);
    s.onConnected();
    expect(s.config).toMatchObject({ connected: true, connecting: false, error: "" });
  });

  it("times out after 8 s without a confirmation, which still counts when it comes late", async () => {
    const s = session("127.0.0.1");
    await s.connect();
    vi.advanceTimersByTime(7999);
    expect(s.config.connecting).toBe(true);
    vi.advanceTimersByTime(1);
    expect(s.config).toMatchObject({ connecting: false, error: "timeout" });
    expect(mcu_code_text(s.config.error)).toBe("Connection timeout");
    s.onConnected();
    expect(s.config).toMatchObject({ connected: true, error: "" });
  });

  it("a confirmation in time cancels the time-out", async () => {
    const s = session("127.0.0.1");
    await s.connect();
    s.onConnected();
    vi.advanceTimersByTime(9000);
    expect(s.config.error).toBe("");
  });

  it("shows a failing command's text", async () => {
    core.answer("mcu_connect", () => {
      throw "invalid port";
    });
    const s = session("127.0.0.1:x");
    await s.connect();
    expect(s.config).toMatchObject({ connecting: false, error: "invalid port" });
    expect(mcu_code_text(s.config.error)).toBe("RTP-MIDI: invalid port");
    vi.advanceTimersByTime(9000);
    expect(s.config.error).toBe("invalid port");
  });

  it("keeps a warning 10 s after its latest arrival", () => {
    const s = session("127.0.0.1");
    s.onWarning("invalid-midi", 6);
    expect(s.config).toMatchObject({ warning: "invalid-midi", warningMore: 6 });
    vi.advanceTimersByTime(6000);
    s.onWarning("send-too-long", 0);
    vi.advanceTimersByTime(6000);
    expect(s.config).toMatchObject({ warning: "send-too-long", warningMore: 0 });
    vi.advanceTimersByTime(4000);
    expect(s.config).toMatchObject({ warning: "", warningMore: 0 });
  });

  it("disconnect returns to idle even when the command fails", async () => {
    core.answer("mcu_disconnect", () => {
      throw "gone";
    });
    const s = session("127.0.0.1");
    await s.connect();
    s.onWarning("invalid-midi", 2);
    await s.disconnect();
    expect(s.config).toMatchObject({
      connected: false,
      connecting: false,
      error: "",
      warning: "",
      warningMore: 0,
    });
    vi.advanceTimersByTime(9000);
    expect(s.config.error).toBe("");
  });

  it("a connect made while the disconnect is under way keeps its status", async () => {
    const release = core.hold("mcu_disconnect");
    const s = session("127.0.0.1");
    const disconnected = s.disconnect();
    const connected = s.connect();
    release();
    await Promise.all([disconnected, connected]);
    expect(s.config).toMatchObject({ connecting: true, error: "" });
    vi.advanceTimersByTime(8000);
    expect(s.config.error).toBe("timeout");
  });

  it("is dropped with a disconnect that nobody waits for", async () => {
    mcu_session_for("desktop-1");
    drop_mcu_session("desktop-1");
    expect(mcu_session_get("desktop-1")).toBeUndefined();
    await flush();
    expect(core.calls).toEqual([{ cmd: "mcu_disconnect", args: { coreId: "desktop-1" } }]);
  });
});

describe("mcu_code_text", () => {
  it.each([
    ["no-host", "IP:PORT required"],
    ["timeout", "Connection timeout"],
    ["table-full", "Max 32 MCU connections reached"],
    ["no-port", "No free UDP port for RTP-MIDI: 5100 to 5163 are all in use by other programs."],
    ["connect-failed", "The RTP-MIDI session could not be started."],
    ["bad-params", "The address or name contains an invalid character."],
    ["too-many-participants", "The RTP-MIDI session has no free participant slot."],
    ["no-response", "The peer does not answer the invitation."],
    ["invalid-midi", "Invalid MIDI data from the peer dropped"],
    ["sysex-too-long", "SysEx over 64 KiB from the peer dropped"],
    ["out-of-memory", "Out of memory — MIDI data dropped"],
    ["send-too-long", "Outgoing MIDI message too long — not sent"],
    ["busy", "RTP-MIDI: busy"],
    ["ListenerTimeOutException", "RTP-MIDI: ListenerTimeOutException"],
  ])("%s reads %s", (code, text) => {
    expect(mcu_code_text(code)).toBe(text);
  });
});
