// The connection modes a surface can work in. Each feature module registers its own mode at
// import time (before the shell mounts); the surface page offers exactly the registered ones, in
// the fixed order of CONN_MODES, and the surface list restores, connects and removes surfaces
// only through these hooks.

import type { Component } from "svelte";
import type { ConsoleAdapter } from "../console/console_adapter";

export const CONN_MODES = ["dhd", "ember", "mcu", "desktop"] as const;
export type ConnMode = (typeof CONN_MODES)[number];

export function is_conn_mode(value: unknown): value is ConnMode {
  return (CONN_MODES as readonly unknown[]).includes(value);
}

/** Green, amber, red or muted dot and text. */
export type StatusState = "ok" | "scanning" | "error" | "none";

/** A part of the status line that may be drawn apart from the rest (the desktop's PFL part). */
export interface StatusPart {
  text: string;
  tone?: "problem" | "idle" | "warning";
  title?: string;
}

export interface StatusLine {
  state: StatusState;
  parts: StatusPart[];
  /** Tooltip of the whole line. */
  title?: string;
}

/** What a surface's stored entry hands its mode at start-up. */
export interface RestoredSurface {
  label: string;
  /** The host as last connected; "" when none. */
  host: string;
  /** Modes with `uses_token` only: the surface's access token, once the store has answered. */
  token: string;
}

/** What the surface page hands a mode on Connect. */
export interface ConnectRequest {
  host: string;
  token: string;
  label: string;
}

export interface SurfaceMode {
  /** Text in the page's mode list, e.g. "DHD Core API". */
  label: string;
  /** The host field in this mode; absent hides it (the Desktop mode). */
  host_field?: { label: string; placeholder: string; wide?: boolean };
  /** Placeholder of the name field; the default label when absent. */
  name_placeholder?: string;
  /** The mode authenticates with the surface's access token (the token field shows in it). */
  uses_token?: boolean;
  /** Gets or makes the surface's link of this mode; the page calls it for every mode when built. */
  ensure(coreId: string): void;
  /** Start-up: set the link up from the stored entry and connect it when the mode's rule says so. */
  restore(coreId: string, surface: RestoredSurface): void;
  /** The host the surface's link of this mode holds ("" when none). */
  host(coreId: string): string;
  /** Modes with `uses_token`: the token the link holds. */
  token?(coreId: string): string;
  connect(coreId: string, request: ConnectRequest): void;
  /** Stops the link; it keeps its channels, bindings and host. */
  disconnect(coreId: string): void;
  /** Disconnects the link and forgets it. */
  remove(coreId: string): void;
  /** The status line while the surface works in this mode; undefined reads "Disconnected". */
  status(coreId: string, host: string): StatusLine | undefined;
  /** Console modes: the adapter the console view shows. */
  adapter?(coreId: string): ConsoleAdapter;
  /** Console modes: whether the strips carry meters (true when absent). */
  show_meter?: boolean;
  /** Modes with a view of their own (instead of the console view). */
  view?: Component<{ coreId: string }>;
  /** Shown between the connection bar and the view. */
  notice?: Component<{ coreId: string }>;
}

const modes = new Map<ConnMode, SurfaceMode>();

export function register_surface_mode(mode: ConnMode, definition: SurfaceMode): void {
  modes.set(mode, definition);
}

export function surface_mode(mode: ConnMode): SurfaceMode | undefined {
  return modes.get(mode);
}

/** The registered modes, in the page's order. */
export function registered_modes(): [ConnMode, SurfaceMode][] {
  return CONN_MODES.flatMap((mode) => {
    const definition = modes.get(mode);
    return definition ? [[mode, definition] as [ConnMode, SurfaceMode]] : [];
  });
}

/** The mode that serves a stored mode: itself, or DHD Core API for anything it cannot serve. */
export function serving_mode(mode: ConnMode): [ConnMode, SurfaceMode] | undefined {
  const own = modes.get(mode);
  if (own) return [mode, own];
  const dhd = modes.get("dhd");
  return dhd ? ["dhd", dhd] : undefined;
}

const DEFAULT_LABELS: Record<ConnMode, string> = {
  dhd: "DHD Core",
  ember: "DHD Core",
  mcu: "MCU Surface",
  desktop: "Desktop",
};

/** The tab's label when the user gives none. */
export function default_label(mode: ConnMode): string {
  return DEFAULT_LABELS[mode];
}
