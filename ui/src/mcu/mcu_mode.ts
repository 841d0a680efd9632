// The MIDI MCU mode of the surface page: which session and model serve a surface, and its status line.

import { translate_with } from "../frame/i18n/language.svelte";
import { register_surface_mode, type StatusLine, type SurfaceMode } from "../surfaces/surface_modes";
import McuNotice from "./McuNotice.svelte";
import { drop_mcu_model, mcu_model_for } from "./mcu_model.svelte";
import { drop_mcu_session, mcu_code_text, mcu_session_for, mcu_session_get } from "./mcu_session.svelte";
import McuSurfaceView from "./McuSurfaceView.svelte";

function start(coreId: string, host: string, name: string): void {
  const session = mcu_session_for(coreId);
  session.config.host = host;
  session.config.name = name;
  mcu_model_for(coreId).setMcuMode(true);
  void session.connect();
}

export function mcu_status(coreId: string, host: string): StatusLine | undefined {
  const config = mcu_session_get(coreId)?.config;
  if (!config) return undefined;
  if (config.connecting) return { state: "scanning", parts: [{ text: `${host} · Connecting…` }] };
  // An error reported while the session stands (the core keeps it) is shown, not hidden behind Live.
  if (config.error !== "") return { state: "error", parts: [{ text: mcu_code_text(config.error) }] };
  if (config.connected) {
    const line: StatusLine = { state: "ok", parts: [{ text: `${host} · Live` }] };
    if (config.warning !== "") {
      line.parts.push({
        text: ` · ${mcu_code_text(config.warning)}`,
        tone: "warning",
        ...(config.warningMore > 0
          ? { title: translate_with("mcu.more", { n: String(config.warningMore) }) }
          : {}),
      });
    }
    return line;
  }
  return undefined;
}

export const MCU_MODE: SurfaceMode = {
  label: "MIDI MCU",
  host_field: { label: "IP:PORT", placeholder: "192.168.x.x:5004", wide: true },
  name_placeholder: "RTP-MIDI name",
  ensure: (coreId) => void mcu_session_for(coreId),
  restore(coreId, surface) {
    const session = mcu_session_for(coreId);
    session.config.host = surface.host;
    session.config.name = surface.label;
    if (surface.host !== "") start(coreId, surface.host, surface.label);
  },
  host: (coreId) => mcu_session_get(coreId)?.config.host ?? "",
  connect: (coreId, request) => start(coreId, request.host, request.label),
  disconnect(coreId) {
    void mcu_session_for(coreId).disconnect();
    mcu_model_for(coreId).setMcuMode(false);
  },
  remove(coreId) {
    drop_mcu_session(coreId);
    drop_mcu_model(coreId);
  },
  status: mcu_status,
  view: McuSurfaceView,
  notice: McuNotice,
};

register_surface_mode("mcu", MCU_MODE);
