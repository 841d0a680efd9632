// The saves that wait for a timer of their own. Each is noted while it waits, so that the end of
// the program makes every one of them at once instead of losing what the timer would have stored,
// and makes them as one save: the core gives the page's saves only a moment at the end.

import type { SettingsObject } from "../bridge/protocol";
import { merge_settings } from "./settings_store";

/** The keys a waiting save stores, with their values of the moment; it stops its own timer. */
export type PendingSave = () => SettingsObject;

const waiting = new Set<PendingSave>();

/** Notes a save that its owner will make later; noting the same save again keeps one entry. */
export function note_pending_save(save: PendingSave): void {
  waiting.add(save);
}

/** Makes the save now, as its timer does, and forgets it. */
export function make_pending_save(save: PendingSave): void {
  waiting.delete(save);
  merge_settings(save());
}

/** Makes every noted save now, all in one save; one that throws keeps none of the others back. */
export function make_pending_saves(): void {
  const saves = [...waiting];
  waiting.clear();
  if (saves.length === 0) return;
  let keys: SettingsObject = {};
  for (const save of saves) {
    try {
      keys = { ...keys, ...save() };
    } catch (err) {
      console.warn(`a pending save failed: ${String(err)}`);
    }
  }
  merge_settings(keys);
}
