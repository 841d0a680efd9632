// One surface's connection bar: its form, Connect and Disconnect, and the status line.
//
// Until the user edits them, the host and token fields show what the surface's links hold, so a
// page built before the start-up token read has answered fills in once it has; and Connect waits
// for that read, so it never stores an empty host or deletes a token that was merely not read yet.

import { dhd_token_store } from "./token_commands";
import {
  default_label,
  registered_modes,
  serving_mode,
  surface_mode,
  type ConnMode,
  type StatusLine,
  type SurfaceMode,
} from "./surface_modes";
import { surface_settled, SurfaceList, update_surface } from "./surface_list.svelte";

export const DISCONNECTED: StatusLine = { state: "none", parts: [{ text: "Disconnected" }] };

function token_mode(): SurfaceMode | undefined {
  return registered_modes().find(([, mode]) => mode.uses_token)?.[1];
}

export class SurfacePageState {
  readonly id: string;
  mode = $state<ConnMode>("dhd");
  name = $state("");
  /** What the user typed; undefined while the field follows the links. */
  host_typed = $state<string | undefined>();
  token_typed = $state<string | undefined>();

  readonly entry = $derived(SurfaceList.entries.find((entry) => entry.id === this.id));
  /** The chosen mode's definition; the form offers only registered modes. */
  readonly chosen = $derived(surface_mode(this.mode));
  readonly view_mode = $derived(this.entry ? serving_mode(this.entry.connMode) : undefined);

  /** Must be built while a component initialises. */
  constructor(id: string) {
    this.id = id;
    for (const [, mode] of registered_modes()) mode.ensure(id);
    if (!surface_mode("dhd")) this.mode = registered_modes()[0]?.[0] ?? "dhd";
    let taken = false;
    $effect(() => {
      const entry = this.entry;
      if (taken || !entry) return;
      taken = true;
      if (surface_mode(entry.connMode)) this.mode = entry.connMode;
      const label = entry.label;
      this.name = label === "DHD Core" || label === default_label(entry.connMode) ? "" : label;
    });
  }

  /** The host of the stored mode's link, or the DHD link's for a mode without a host field. */
  get followed_host(): string {
    const stored = this.entry ? surface_mode(this.entry.connMode) : undefined;
    const source = stored?.host_field ? stored : surface_mode("dhd");
    return source?.host(this.id) ?? "";
  }

  get host(): string {
    return this.host_typed ?? this.followed_host;
  }

  set host(value: string) {
    this.host_typed = value;
  }

  get token(): string {
    return this.token_typed ?? token_mode()?.token?.(this.id) ?? "";
  }

  set token(value: string) {
    this.token_typed = value;
  }

  get status(): StatusLine {
    const stored = this.entry ? surface_mode(this.entry.connMode) : undefined;
    return stored?.status(this.id, this.host) ?? DISCONNECTED;
  }

  disconnect(): void {
    for (const [, mode] of registered_modes()) mode.disconnect(this.id);
  }

  async connect(): Promise<void> {
    const mode = this.mode;
    const chosen = surface_mode(mode);
    if (!chosen) return;
    await surface_settled(this.id);
    this.disconnect();
    const host = this.host.trim();
    const token = this.token;
    const label = this.name.trim() || default_label(mode);
    update_surface(this.id, { label, connMode: mode, host });
    // A token the user did not touch is already the stored one; writing it back could only lose it.
    if (this.token_typed !== undefined && token_mode()) {
      dhd_token_store(this.id, token).catch((err: unknown) =>
        console.warn(`the credential store did not take the access token: ${String(err)}`),
      );
    }
    chosen.connect(this.id, { host, token, label });
  }
}
