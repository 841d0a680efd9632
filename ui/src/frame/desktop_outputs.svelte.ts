// The desktop mixer's outputs and block size, remembered under `desktopOutputs`.

import { merge_settings } from "./settings_store";

/** Allowed block sizes in frames, in the order the Configuration drawer offers them; 0 = automatic. */
export const BUFFER_FRAME_SIZES = [0, 128, 256, 480, 512, 960, 1024, 2048] as const;

export interface DesktopOutputs {
  pgm: string;
  pfl: string;
  pgmOnPfl: boolean;
  bufferFrames: number;
}

class DesktopOutputsState implements DesktopOutputs {
  pgm = $state("");
  pfl = $state("");
  pgmOnPfl = $state(false);
  bufferFrames = $state(0);
}

export const DesktopOutputsStore = new DesktopOutputsState();

/** Takes each field that has the right kind; every other field keeps its value. */
export function restore_desktop_outputs(value: unknown): void {
  if (typeof value !== "object" || value === null) return;
  const v = value as Record<string, unknown>;
  if (typeof v.pgm === "string") DesktopOutputsStore.pgm = v.pgm;
  if (typeof v.pfl === "string") DesktopOutputsStore.pfl = v.pfl;
  if (typeof v.pgmOnPfl === "boolean") DesktopOutputsStore.pgmOnPfl = v.pgmOnPfl;
  if (
    typeof v.bufferFrames === "number" &&
    (BUFFER_FRAME_SIZES as readonly number[]).includes(v.bufferFrames)
  ) {
    DesktopOutputsStore.bufferFrames = v.bufferFrames;
  }
}

export function save_desktop_outputs(partial: Partial<DesktopOutputs>): void {
  if (partial.pgm !== undefined) DesktopOutputsStore.pgm = partial.pgm;
  if (partial.pfl !== undefined) DesktopOutputsStore.pfl = partial.pfl;
  if (partial.pgmOnPfl !== undefined) DesktopOutputsStore.pgmOnPfl = partial.pgmOnPfl;
  if (partial.bufferFrames !== undefined) DesktopOutputsStore.bufferFrames = partial.bufferFrames;
  const { pgm, pfl, pgmOnPfl, bufferFrames } = DesktopOutputsStore;
  merge_settings({ desktopOutputs: { pgm, pfl, pgmOnPfl, bufferFrames } });
}
