// The status line of a console link (DHD Core API, Ember+), from its adapter's status. An error
// the adapter holds wins over a link that still stands: a core that refuses the token keeps its
// WebSocket open, and that must not read as live.

import type { StatusLine } from "./surface_modes";

export interface ConsoleLinkStatus {
  connected: boolean;
  scanning: boolean;
  error: string;
}

/** `scanning_text` is what the mode shows while its channel list is not complete ("Scanning…"). */
export function console_status(
  config: ConsoleLinkStatus,
  channels: number,
  host: string,
  scanning_text: string,
): StatusLine | undefined {
  if (config.scanning) return { state: "scanning", parts: [{ text: `${host} · ${scanning_text}` }] };
  if (config.error) return { state: "error", parts: [{ text: config.error }] };
  if (config.connected) return { state: "ok", parts: [{ text: `${host} · Live · ${channels} ch` }] };
  return undefined;
}
