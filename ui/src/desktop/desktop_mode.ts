// The Desktop mode of the surface page: the surface's desktop adapter serves it. The mode has no
// host: the mixer runs on this computer, and a Desktop surface connects at every start.

import { register_surface_mode, type SurfaceMode } from "../surfaces/surface_modes";
import { desktop_adapter_for, drop_desktop_adapter, find_desktop_adapter } from "./desktop_registry.svelte";
import { desktop_status } from "./desktop_texts";

export const DESKTOP_MODE: SurfaceMode = {
  label: "Desktop",
  ensure: (coreId) => void desktop_adapter_for(coreId),
  restore: (coreId) => desktop_adapter_for(coreId).connect(),
  host: (coreId) => find_desktop_adapter(coreId)?.config.host ?? "",
  connect: (coreId) => desktop_adapter_for(coreId).connect(),
  disconnect: (coreId) => find_desktop_adapter(coreId)?.disconnect(),
  remove: drop_desktop_adapter,
  status(coreId) {
    const adapter = find_desktop_adapter(coreId);
    return adapter && desktop_status(adapter);
  },
  adapter: desktop_adapter_for,
  show_meter: true,
};

register_surface_mode("desktop", DESKTOP_MODE);
