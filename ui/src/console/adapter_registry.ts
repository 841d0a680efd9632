// Each adapter kind keeps one process-wide map from surface id to adapter, and installs one
// listener for its core event that hands each payload to the adapter of its surface.

import { listen } from "../bridge/transport";
import type { EventName, EventPayload } from "../bridge/protocol";

export class AdapterRegistry<A extends { disconnect(): void }> {
  readonly #adapters = new Map<string, A>();
  readonly #make: (coreId: string) => A;

  constructor(make: (coreId: string) => A) {
    this.#make = make;
  }

  /** The adapter of the surface, made when there is none. */
  get(coreId: string): A {
    let adapter = this.#adapters.get(coreId);
    if (!adapter) {
      adapter = this.#make(coreId);
      this.#adapters.set(coreId, adapter);
    }
    return adapter;
  }

  /** The adapter of the surface if there is one; never makes one. */
  find(coreId: string): A | undefined {
    return this.#adapters.get(coreId);
  }

  /** Disconnects the surface's adapter, if any, and forgets it. */
  remove(coreId: string): void {
    const adapter = this.#adapters.get(coreId);
    if (!adapter) return;
    this.#adapters.delete(coreId);
    adapter.disconnect();
  }
}

/** A payload that parses as an object with a text `coreId`, or undefined. */
export function parse_payload(text: string): EventPayload | undefined {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  const payload = value as Record<string, unknown>;
  if (typeof payload.coreId !== "string") return undefined;
  return payload as EventPayload;
}

/**
 * The installer of a kind's listener. Its first call subscribes to `event` for the rest of the page
 * and completes once the subscription stands (or fails with it, and is not tried again); later calls
 * do nothing. Payloads that do not parse, or name a surface without an adapter of this kind, are
 * ignored; the others go to `deliver`.
 */
export function adapter_event_listener<A extends { disconnect(): void }>(
  event: EventName,
  registry: AdapterRegistry<A>,
  deliver: (adapter: A, payload: EventPayload) => void,
): () => Promise<void> {
  let installed = false;
  return async () => {
    if (installed) return;
    installed = true;
    await listen(event, ({ payload }) => {
      const parsed = parse_payload(payload);
      if (!parsed) return;
      const adapter = registry.find(parsed.coreId);
      if (adapter) deliver(adapter, parsed);
    });
  };
}
