import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dispatch_event } from "../bridge/transport";
import { install_fake_core } from "../test_support/fake_core";
import { handle_mcu_event, listen_mcu_events } from "./events";
import { drop_mcu_model, mcu_model_for, mcu_model_get } from "./mcu_model.svelte";
import { drop_mcu_session, mcu_session_for } from "./mcu_session.svelte";

const ID = "desktop-1";
const send = (payload: object | string) =>
  handle_mcu_event(typeof payload === "string" ? payload : JSON.stringify({ coreId: ID, ...payload }));

beforeEach(() => {
  const core = install_fake_core();
  core.answer("mcu_disconnect", () => null);
});

afterEach(() => {
  drop_mcu_session(ID);
  drop_mcu_model(ID);
  vi.useRealTimers();
});

describe("mcu:event routing", () => {
  it("connected, error and disconnected move the session's status", () => {
    const session = mcu_session_for(ID);
    session.config.connecting = true;
    send({ type: "error", code: "no-port" });
    expect(session.config).toMatchObject({ connecting: false, error: "no-port" });
    send({ type: "connected", peer: "Workstation" });
    expect(session.config).toMatchObject({ connected: true, connecting: false, error: "" });
    send({ type: "error" });
    expect(session.config).toMatchObject({ connected: true, error: "error" });
    send({ type: "disconnected" });
    expect(session.config).toMatchObject({ connected: false, connecting: false, error: "error" });
  });

  it("warnings carry their code and count", () => {
    vi.useFakeTimers();
    const session = mcu_session_for(ID);
    send({ type: "warning", code: "invalid-midi", suppressed: 6 });
    expect(session.config).toMatchObject({ warning: "invalid-midi", warningMore: 6 });
    send({ type: "warning" });
    expect(session.config).toMatchObject({ warning: "", warningMore: 0 });
  });

  it("MIDI reaches an existing model only, and disconnected resets it", () => {
    send({ type: "midi", bytes: [0xe3, 0x00, 0x40] });
    expect(mcu_model_get(ID)).toBeUndefined();
    const model = mcu_model_for(ID);
    send({ type: "midi", bytes: [0xe3, 0x00, 0x40] });
    send({ type: "midi", bytes: [0x90, 0x18, 0x7f] });
    send({ type: "midi", bytes: [] });
    send({ type: "midi", bytes: "E3 00 40" });
    expect(model.state.faders[3]).toBe(8192);
    expect(model.ledMap[24]).toBe(true);
    send({ type: "disconnected" });
    expect(model.state.faders[3]).toBe(0);
    expect(model.ledMap[24]).toBe(false);
  });

  it("ignores payloads that do not parse or name no known surface", () => {
    const session = mcu_session_for(ID);
    const model = mcu_model_for(ID);
    for (const payload of [
      "not json",
      "[1,2]",
      "null",
      JSON.stringify({ type: "connected" }),
      JSON.stringify({ type: "connected", coreId: "" }),
      JSON.stringify({ type: "midi", coreId: "dhd-2", bytes: [0xe3, 0, 64] }),
      JSON.stringify({ type: "midi", bytes: [0xe3, 0, 64] }),
      JSON.stringify({ type: "other", coreId: ID }),
    ]) {
      send(payload);
    }
    expect(session.config.connected).toBe(false);
    expect(model.state.faders[3]).toBe(0);
  });

  it("is installed once and then hears the core", async () => {
    const first = listen_mcu_events();
    expect(listen_mcu_events()).toBe(first);
    await first;
    const session = mcu_session_for(ID);
    dispatch_event("mcu:event", JSON.stringify({ type: "connected", coreId: ID, peer: "" }));
    expect(session.config.connected).toBe(true);
  });
});
