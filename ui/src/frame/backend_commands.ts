// One wrapper per command that shared code calls: the argument object passes unchanged and the
// command's result (or its error text) comes back unchanged. The DHD, Ember+ and MCU modules
// call `invoke` directly.

import { invoke } from "../bridge/transport";
import type { FeedbackPayload, SettingsObject } from "../bridge/protocol";

export const app_version = () => invoke("app_version", {});
export const machine_serial = () => invoke("machine_serial", {});
export const open_url = (url: string) => invoke("open_url", { url });
export const probe_url = (url: string) => invoke("probe_url", { url });
export const service_urls = () => invoke("service_urls", {});
export const send_feedback = (payload: FeedbackPayload) => invoke("send_feedback", { payload });
export const check_update = () => invoke("check_update", {});
export const run_update = (url: string, sha256: string) => invoke("run_update", { url, sha256 });
export const load_settings = () => invoke("load_settings", {});
export const save_settings = (settings: SettingsObject) => invoke("save_settings", { settings });
export const show_main_window = () => invoke("show_main_window", {});
export const desktop_connect = (
  coreId: string,
  pgm: string,
  pfl: string,
  pgmOnPfl: boolean,
  bufferFrames: number,
) => invoke("desktop_connect", { coreId, pgm, pfl, pgmOnPfl, bufferFrames });
export const desktop_set_outputs = (
  coreId: string,
  pgm: string,
  pfl: string,
  pgmOnPfl: boolean,
  bufferFrames: number,
) => invoke("desktop_set_outputs", { coreId, pgm, pfl, pgmOnPfl, bufferFrames });
export const desktop_output_devices = () => invoke("desktop_output_devices", {});
export const desktop_disconnect = (coreId: string) => invoke("desktop_disconnect", { coreId });
export const desktop_send = (coreId: string, text: string) => invoke("desktop_send", { coreId, text });

export const BackendCommands = {
  app_version,
  machine_serial,
  open_url,
  probe_url,
  service_urls,
  send_feedback,
  check_update,
  run_update,
  load_settings,
  save_settings,
  show_main_window,
  desktop_connect,
  desktop_set_outputs,
  desktop_output_devices,
  desktop_disconnect,
  desktop_send,
} as const;
