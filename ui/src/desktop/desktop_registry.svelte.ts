// The desktop adapters of the page, one per surface id in the order they were made, the one
// "desktop:event" listener that feeds them, and the step that hands changed outputs to all of
// them. The core runs one desktop session at a time; the adapter that owns it (or failed to get
// it) is the one the Configuration drawer reports on.

import { parse_payload } from "../console/adapter_registry";
import { listen } from "../bridge/transport";
import { save_desktop_outputs, type DesktopOutputs } from "../frame/desktop_outputs.svelte";
import { DesktopAdapter } from "./desktop_adapter.svelte";

const adapters = new Map<string, DesktopAdapter>();

class Changes {
  count = $state(0);
}

const changes = new Changes();

// Observers re-read the list when it changes. The count moves a moment later, so that making an
// adapter while something reactive is being computed (a page's derived adapter) stays allowed.
function changed(): void {
  queueMicrotask(() => changes.count++);
}

/** The surface's desktop adapter, made on first use. */
export function desktop_adapter_for(coreId: string): DesktopAdapter {
  let adapter = adapters.get(coreId);
  if (!adapter) {
    adapter = new DesktopAdapter(coreId);
    adapters.set(coreId, adapter);
    changed();
  }
  return adapter;
}

export function find_desktop_adapter(coreId: string): DesktopAdapter | undefined {
  return adapters.get(coreId);
}

/** Disconnects the surface's desktop adapter, if any, and forgets it. */
export function drop_desktop_adapter(coreId: string): void {
  const adapter = adapters.get(coreId);
  if (!adapter) return;
  adapters.delete(coreId);
  adapter.disconnect();
  changed();
}

/**
 * The first adapter that is connected or starting; else the first whose error is not "busy";
 * else none.
 */
export function active_desktop_adapter(): DesktopAdapter | undefined {
  void changes.count;
  const list = [...adapters.values()];
  return (
    list.find((a) => a.config.connected || a.config.scanning) ??
    list.find((a) => a.config.error !== "" && a.config.error !== "busy")
  );
}

/** Stores the changed outputs and hands them to every desktop adapter. */
export function apply_desktop_outputs(change: Partial<DesktopOutputs>): void {
  save_desktop_outputs(change);
  const devices_changed = change.pgm !== undefined || change.pfl !== undefined;
  const block_changed = change.bufferFrames !== undefined;
  for (const adapter of [...adapters.values()]) adapter.applyOutputs(devices_changed, block_changed);
}

let installed = false;

/**
 * Subscribes once per page to "desktop:event"; completes once the subscription stands and fails
 * when it fails (it is then not tried again). Later calls do nothing.
 */
export async function listen_desktop_events(): Promise<void> {
  if (installed) return;
  installed = true;
  await listen("desktop:event", ({ payload }) => {
    const parsed = parse_payload(payload);
    const adapter = parsed && adapters.get(parsed.coreId);
    if (!parsed || !adapter) return;
    if (parsed.type === "levels") adapter._applyLevels(parsed.levels);
    else adapter._applyState(parsed);
  });
}
