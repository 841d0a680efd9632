// Test stand-ins for the modes that feature modules register: each records what the surface list
// and the page ask of it and follows the start-up rules of a real mode of its kind.

import { new_bindings, new_console_config, type ConsoleAdapter } from "../console/console_adapter";
import type { ConnMode, StatusLine, SurfaceMode } from "../surfaces/surface_modes";

export interface FakeLink {
  host: string;
  token: string;
  name: string;
  connected: boolean;
  adapter: ConsoleAdapter;
}

export interface FakeMode extends SurfaceMode {
  links: Map<string, FakeLink>;
  calls: string[];
  status_line?: StatusLine;
}

function fake_adapter(coreId: string): ConsoleAdapter {
  return {
    coreId,
    config: new_console_config(),
    faders: [],
    bindings: new_bindings(),
    connect() {},
    disconnect() {},
    setFader() {},
    setOn() {},
    setPfl() {},
  };
}

const LABELS: Record<ConnMode, string> = {
  dhd: "DHD Core API",
  ember: "Ember+",
  mcu: "MIDI MCU",
  desktop: "Desktop",
};

export function fake_mode(kind: ConnMode): FakeMode {
  const links = new Map<string, FakeLink>();
  const calls: string[] = [];
  const link = (id: string) => {
    let found = links.get(id);
    if (!found) {
      found = { host: "", token: "", name: "", connected: false, adapter: fake_adapter(id) };
      links.set(id, found);
    }
    return found;
  };
  const mode: FakeMode = {
    links,
    calls,
    label: LABELS[kind],
    uses_token: kind === "dhd",
    ...(kind === "desktop"
      ? {}
      : {
          host_field:
            kind === "mcu"
              ? { label: "IP:PORT", placeholder: "192.168.x.x:5004", wide: true }
              : { label: "IP", placeholder: "192.168.x.x" },
        }),
    ...(kind === "mcu" ? { name_placeholder: "RTP-MIDI name" } : {}),
    ensure: (id) => void link(id),
    restore(id, surface) {
      const l = link(id);
      l.host = surface.host;
      l.token = surface.token;
      l.name = surface.label;
      calls.push(`restore ${id} ${surface.host} ${surface.token}`);
      if (kind === "desktop" || surface.host !== "") {
        l.connected = true;
        calls.push(`connect ${id}`);
      }
    },
    host: (id) => links.get(id)?.host ?? "",
    token: (id) => links.get(id)?.token ?? "",
    connect(id, request) {
      const l = link(id);
      Object.assign(l, { host: request.host, token: request.token, name: request.label, connected: true });
      calls.push(`connect ${id} ${request.host} ${request.token} ${request.label}`);
    },
    disconnect(id) {
      link(id).connected = false;
      calls.push(`disconnect ${id}`);
    },
    remove(id) {
      links.delete(id);
      calls.push(`remove ${id}`);
    },
    status: () => mode.status_line,
    ...(kind === "mcu" ? {} : { adapter: (id: string) => link(id).adapter, show_meter: kind !== "ember" }),
  };
  return mode;
}
