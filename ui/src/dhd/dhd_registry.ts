// The DHD adapters of the page, one per surface id, and the one "dhd:event" listener that feeds them.

import { AdapterRegistry, adapter_event_listener } from "../console/adapter_registry";
import type { EventPayload } from "../bridge/protocol";
import { DhdAdapter } from "./dhd_adapter.svelte";

const adapters = new AdapterRegistry((coreId) => new DhdAdapter(coreId));

/** The surface's DHD adapter, made when there is none. */
export const get_dhd_adapter = (coreId: string): DhdAdapter => adapters.get(coreId);

/** The surface's DHD adapter if it has one. */
export const find_dhd_adapter = (coreId: string): DhdAdapter | undefined => adapters.find(coreId);

/** Disconnects the surface's DHD adapter, if any, and forgets it. */
export const remove_dhd_adapter = (coreId: string): void => adapters.remove(coreId);

export function deliver_dhd_event(adapter: DhdAdapter, payload: EventPayload): void {
  switch (payload.type) {
    case "connected":
      adapter.on_connected();
      break;
    case "message":
      adapter.on_message(typeof payload.text === "string" ? payload.text : "");
      break;
    case "disconnected":
      adapter.on_disconnected(typeof payload.error === "string" ? payload.error : undefined);
      break;
  }
}

/**
 * Subscribes once per page to "dhd:event"; completes once the subscription stands and fails when it
 * fails (it is then not tried again). Later calls do nothing.
 */
export const listen_dhd_events: () => Promise<void> = adapter_event_listener(
  "dhd:event",
  adapters,
  deliver_dhd_event,
);
