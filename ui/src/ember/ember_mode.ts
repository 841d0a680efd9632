// The Ember+ mode of the surface page: which adapter serves a surface, and its status line.

import { console_status } from "../surfaces/console_status";
import { register_surface_mode, type StatusLine, type SurfaceMode } from "../surfaces/surface_modes";
import { find_ember_adapter, get_ember_adapter, remove_ember_adapter } from "./ember_registry";

/** What the status line shows while the channel list is not complete. */
export const EMBER_SCANNING = "Ember+ …";

function start(coreId: string, host: string): void {
  const adapter = get_ember_adapter(coreId);
  adapter.config.host = host;
  void adapter.connect();
}

export function ember_status(coreId: string, host: string): StatusLine | undefined {
  const adapter = find_ember_adapter(coreId);
  if (!adapter) return undefined;
  return console_status(adapter.config, adapter.faders.length, host, EMBER_SCANNING);
}

export const EMBER_MODE: SurfaceMode = {
  label: "Ember+",
  host_field: { label: "IP", placeholder: "192.168.x.x" },
  ensure: (coreId) => void get_ember_adapter(coreId),
  restore(coreId, surface) {
    get_ember_adapter(coreId).config.host = surface.host;
    if (surface.host !== "") start(coreId, surface.host);
  },
  host: (coreId) => find_ember_adapter(coreId)?.config.host ?? "",
  connect: (coreId, request) => start(coreId, request.host),
  disconnect: (coreId) => get_ember_adapter(coreId).disconnect(),
  remove: remove_ember_adapter,
  status: ember_status,
  adapter: get_ember_adapter,
  show_meter: false,
};

register_surface_mode("ember", EMBER_MODE);
