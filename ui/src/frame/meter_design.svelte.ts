// The meter design that every surface's meters use.

import { merge_settings } from "./settings_store";

export type MeterDesign = "segments" | "bar";

class MeterDesignState {
  design = $state<MeterDesign>("segments");
}

export const MeterDesignStore = new MeterDesignState();

export function restore_meter_design(value: unknown): void {
  if (value === "segments" || value === "bar") MeterDesignStore.design = value;
}

/** Saves even when the value does not change. */
export function set_meter_design(value: MeterDesign): void {
  MeterDesignStore.design = value;
  merge_settings({ meterDesign: value });
}
