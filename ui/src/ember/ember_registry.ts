// The Ember+ adapters of the page, one per surface id, and the one "ember:event" listener that
// hands each state report to the adapter of its surface.

import { AdapterRegistry, adapter_event_listener } from "../console/adapter_registry";
import { EmberAdapter } from "./ember_adapter.svelte";

const adapters = new AdapterRegistry((coreId) => new EmberAdapter(coreId));

/** The surface's Ember+ adapter, made when there is none. */
export const get_ember_adapter = (coreId: string): EmberAdapter => adapters.get(coreId);

/** The surface's Ember+ adapter if it has one. */
export const find_ember_adapter = (coreId: string): EmberAdapter | undefined => adapters.find(coreId);

/** Disconnects the surface's Ember+ adapter, if any, and forgets it. */
export const remove_ember_adapter = (coreId: string): void => adapters.remove(coreId);

/**
 * Subscribes once per page to "ember:event"; completes once the subscription stands and fails when
 * it fails (it is then not tried again). Later calls do nothing.
 */
export const listen_ember_events: () => Promise<void> = adapter_event_listener(
  "ember:event",
  adapters,
  (adapter, payload) => adapter.apply_state(payload),
);
