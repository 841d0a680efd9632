// The one listener of "mcu:event": each payload goes to the session and the model of its surface.

import { listen } from "../bridge/transport";
import type { CoreEvent } from "../bridge/protocol";
import { mcu_model_get } from "./mcu_model.svelte";
import { mcu_session_get } from "./mcu_session.svelte";

function parse(payload: string): Record<string, unknown> | undefined {
  try {
    const value: unknown = JSON.parse(payload);
    return typeof value === "object" && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : undefined;
  } catch {
    return undefined;
  }
}

const present = (value: unknown) => value !== undefined && value !== null;

/** Routes one "mcu:event" payload; a payload that does not parse or names no known surface changes nothing. */
export function handle_mcu_event(payload: string): void {
  const event = parse(payload);
  if (!event) return;
  const id = typeof event.coreId === "string" ? event.coreId : "";
  const session = id === "" ? undefined : mcu_session_get(id);
  switch (event.type) {
    case "connected":
      session?.onConnected();
      break;
    case "disconnected":
      if (session) {
        session.config.connected = false;
        session.config.connecting = false;
      }
      if (id !== "") mcu_model_get(id)?.reset();
      break;
    case "error":
      if (session) {
        session.config.error = present(event.code) ? String(event.code) : "error";
        session.config.connecting = false;
      }
      break;
    case "warning": {
      const count = Number(event.suppressed ?? 0);
      session?.onWarning(present(event.code) ? String(event.code) : "", Number.isFinite(count) ? count : 0);
      break;
    }
    case "midi":
      if (id !== "" && Array.isArray(event.bytes) && event.bytes.length > 0) {
        mcu_model_get(id)?.processMidi(event.bytes);
      }
      break;
  }
}

let installed: Promise<void> | undefined;

/** Installs the listener once per page; a failed subscription is not tried again. */
export function listen_mcu_events(): Promise<void> {
  installed ??= listen("mcu:event", (event: CoreEvent) => handle_mcu_event(event.payload)).then(() => {});
  return installed;
}
