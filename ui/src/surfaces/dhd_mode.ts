// The DHD Core API mode of the surface page: the DHD adapter serves the surface, authenticating
// with the surface's access token.

import { find_dhd_adapter, get_dhd_adapter, remove_dhd_adapter } from "../dhd/dhd_registry";
import { console_status } from "./console_status";
import { register_surface_mode, type SurfaceMode } from "./surface_modes";

export const DHD_MODE: SurfaceMode = {
  label: "DHD Core API",
  host_field: { label: "IP", placeholder: "192.168.x.x" },
  uses_token: true,
  ensure: (coreId) => void get_dhd_adapter(coreId),
  restore(coreId, surface) {
    const adapter = get_dhd_adapter(coreId);
    adapter.config.host = surface.host;
    adapter.config.token = surface.token;
    if (surface.host !== "" && !adapter.config.connected) void adapter.connect();
  },
  host: (coreId) => find_dhd_adapter(coreId)?.config.host ?? "",
  token: (coreId) => find_dhd_adapter(coreId)?.config.token ?? "",
  connect(coreId, request) {
    const adapter = get_dhd_adapter(coreId);
    adapter.config.host = request.host;
    adapter.config.token = request.token;
    void adapter.connect();
  },
  disconnect: (coreId) => find_dhd_adapter(coreId)?.disconnect(),
  remove: remove_dhd_adapter,
  status(coreId, host) {
    const adapter = find_dhd_adapter(coreId);
    return adapter && console_status(adapter.config, adapter.faders.length, host, "Scanning…");
  },
  adapter: get_dhd_adapter,
  show_meter: true,
};

register_surface_mode("dhd", DHD_MODE);
