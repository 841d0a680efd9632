// Start-up restore of the settings file into the stores, the delayed save of theme, mode and
// language after the user changes them, and the save of whatever is still pending when the
// program ends.

import { load_settings } from "./backend_commands";
import { restore_desktop_outputs } from "./desktop_outputs.svelte";
import { LanguageStore, set_language } from "./i18n/language.svelte";
import { restore_meter_design } from "./meter_design.svelte";
import type { SettingsObject } from "../bridge/protocol";
import { make_pending_save, make_pending_saves, note_pending_save } from "./pending_saves";
import { replace_settings, SettingsStore } from "./settings_store";
import { set_mode, set_theme, ThemeStore } from "./theme.svelte";

/** Never fails: whatever was applied before a failure stays. Queues no save. */
export async function restore_settings(): Promise<void> {
  try {
    const loaded = await load_settings();
    // A file holding another JSON value leaves the object empty, so the next save writes an object.
    if (typeof loaded !== "object" || loaded === null || Array.isArray(loaded)) return;
    const settings = loaded as Record<string, unknown>;
    replace_settings(settings);
    if (typeof settings.theme === "string") set_theme(settings.theme);
    if (settings.mode === "light" || settings.mode === "dark") set_mode(settings.mode);
    if (typeof settings.lang === "string") set_language(settings.lang);
    restore_meter_design(settings.meterDesign);
    restore_desktop_outputs(settings.desktopOutputs);
  } catch {
    // the stores keep their initial values
  }
}

export const PREFERENCE_SAVE_DELAY_MS = 400;
let preference_timer: ReturnType<typeof setTimeout> | undefined;

/** Folds a burst of changes into one save, made 400 ms after the last, with the values of that moment. */
export function schedule_preference_save(): void {
  if (preference_timer !== undefined) clearTimeout(preference_timer);
  preference_timer = setTimeout(() => make_pending_save(preference_keys), PREFERENCE_SAVE_DELAY_MS);
  note_pending_save(preference_keys);
}

function preference_keys(): SettingsObject {
  clearTimeout(preference_timer);
  preference_timer = undefined;
  return { theme: ThemeStore.id, mode: ThemeStore.mode, lang: LanguageStore.lang };
}

/**
 * At the program's end: every save still waiting for its timer (the preferences, the Desktop mix)
 * is made at once, and the result resolves when every save queued so far has finished. The core
 * waits for it, briefly.
 */
export function flush_pending_saves(): Promise<void> {
  make_pending_saves();
  return SettingsStore.saves_settled();
}
