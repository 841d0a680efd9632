// The Configuration drawer's own state, kept for the whole run: the selected tab (so reopening the
// drawer shows the tab it was closed on) and the output device list with its loading flags.

import { desktop_output_devices } from "../frame/backend_commands";
import { DesktopOutputsStore } from "../frame/desktop_outputs.svelte";
import { active_desktop_adapter, apply_desktop_outputs } from "./desktop_registry.svelte";
import { pfl_route_text } from "./desktop_texts";
import { read_devices, type OutputDeviceInfo } from "./device_options";

export type ConfigTab = "system" | "audio";

class ConfigDrawerState {
  tab = $state<ConfigTab>("system");
  devices = $state<OutputDeviceInfo[]>([]);
  /** The first list has arrived. */
  loaded = $state(false);
  loading = $state(false);

  /** Reads the device list unless a read is under way; a failed read keeps the old list. */
  async load(): Promise<void> {
    if (this.loading) return;
    this.loading = true;
    try {
      this.devices = read_devices(await desktop_output_devices());
      this.loaded = true;
    } catch {
      // the previous list stays
    } finally {
      this.loading = false;
    }
  }

  /**
   * Reloads the list and, without waiting for it, hands the stored devices to the mixer again when
   * it has an output problem: a failed session starts again, a running one resolves its outputs.
   */
  refresh(): void {
    void this.load();
    const config = active_desktop_adapter()?.config;
    if (!config) return;
    if (config.error === "pgm-missing" || (config.connected && pfl_route_text(config.pfl) !== "")) {
      apply_desktop_outputs({ pgm: DesktopOutputsStore.pgm, pfl: DesktopOutputsStore.pfl });
    }
  }
}

export const ConfigDrawer = new ConfigDrawerState();
