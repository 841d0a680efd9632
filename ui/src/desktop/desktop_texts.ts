// What the desktop mixer's reports read as: its error code words, the PFL route's problems, the
// surface's status line and the Configuration drawer's status lines. Every text is plain text.

import { DesktopOutputsStore } from "../frame/desktop_outputs.svelte";
import { translate, translate_with, type DictionaryKey } from "../frame/i18n/language.svelte";
import type { StatusLine, StatusPart } from "../surfaces/surface_modes";
import { block_ms, rate_khz, type DesktopOutputStatus, type DesktopPflStatus } from "./desktop_rules";

const ERROR_KEYS: Record<string, DictionaryKey> = {
  busy: "desktop.errBusy",
  "no-output": "desktop.errNoOutput",
  "output-lost": "desktop.errOutputLost",
};

const PFL_KEYS: Record<string, DictionaryKey> = {
  conflict: "desktop.pflConflict",
  missing: "desktop.pflMissing",
  failed: "desktop.pflFailed",
  lost: "desktop.pflLost",
};

/** The text of an error code word; any other text is shown as it stands. */
export function desktop_error_text(code: string): string {
  if (code === "pgm-missing")
    return translate_with("desktop.errPgmMissing", { name: DesktopOutputsStore.pgm });
  const key = Object.hasOwn(ERROR_KEYS, code) ? ERROR_KEYS[code] : undefined;
  return key ? translate(key) : code;
}

/** The problem text of a PFL route; "" for "off", "device", "" and any word without one. */
export function pfl_route_text(pfl: { route: string; name: string }): string {
  const key = Object.hasOwn(PFL_KEYS, pfl.route) ? PFL_KEYS[pfl.route] : undefined;
  return key ? translate_with(key, { name: pfl.name }) : "";
}

/** What the surface's status line reads of a desktop adapter. */
export interface DesktopLinkStatus {
  config: {
    connected: boolean;
    scanning: boolean;
    error: string;
    output: DesktopOutputStatus;
    pfl: DesktopPflStatus;
  };
  faders: readonly { master: boolean; offline: boolean }[];
}

function pfl_part(pfl: DesktopPflStatus): StatusPart | undefined {
  if (pfl.route === "") return undefined;
  if (pfl.route === "device") return { text: ` · PFL ${pfl.name}` };
  if (pfl.route === "off") return { text: " · PFL —", tone: "idle", title: translate("desktop.pflOff") };
  const problem = pfl_route_text(pfl);
  return problem ? { text: " · PFL ✕", tone: "problem", title: problem } : { text: " · PFL ✕" };
}

export function desktop_status(link: DesktopLinkStatus): StatusLine | undefined {
  const { config } = link;
  if (config.scanning) return { state: "scanning", parts: [{ text: translate("desktop.opening") }] };
  if (config.error) return { state: "error", parts: [{ text: desktop_error_text(config.error) }] };
  if (config.connected) {
    const inputs = link.faders.filter((fader) => !fader.master);
    const offline = inputs.filter((fader) => fader.offline).length;
    const tail = offline > 0 ? ` · ${offline} ${translate("desktop.offline")}` : "";
    const parts: StatusPart[] = [{ text: `${config.output.name} · ${rate_khz(config.output.rate)}` }];
    const pfl = pfl_part(config.pfl);
    if (pfl) parts.push(pfl);
    parts.push({ text: ` · ${inputs.length} ch${tail}` });
    return { state: "ok", parts };
  }
  return undefined;
}

/** A status line of the Configuration drawer. */
export interface DrawerStatus {
  text: string;
  tone: "good" | "busy" | "error";
}

const device_line = (o: DesktopOutputStatus) => `${o.name} · ${rate_khz(o.rate)} · ${o.channels} ch`;

export function pgm_status(link: DesktopLinkStatus | undefined): DrawerStatus | undefined {
  if (!link) return undefined;
  const { config } = link;
  if (config.connected) return { text: device_line(config.output), tone: "good" };
  if (config.scanning) return { text: translate("desktop.opening"), tone: "busy" };
  if (config.error) return { text: desktop_error_text(config.error), tone: "error" };
  return undefined;
}

export function pfl_status(link: DesktopLinkStatus | undefined): DrawerStatus | undefined {
  if (!link?.config.connected) return undefined;
  const { pfl } = link.config;
  if (pfl.route === "device") return { text: device_line(pfl), tone: "good" };
  const problem = pfl_route_text(pfl);
  return problem ? { text: problem, tone: "error" } : undefined;
}

export function block_status(link: DesktopLinkStatus | undefined): DrawerStatus | undefined {
  if (!link?.config.connected) return undefined;
  const { block, rate } = link.config.output;
  if (block <= 0) return undefined;
  return { text: rate > 0 ? `${block} frames · ${block_ms(block, rate)}` : `${block} frames`, tone: "good" };
}
