// The start-up sequence behind the splash. The window is shown at once; everything slow runs
// behind the splash, one step after another.

import { error_text } from "../bridge/transport";

export interface StartupSteps {
  load_theme(): void;
  show_main_window(): Promise<unknown>;
  restore_settings(): Promise<void>;
  listen_desktop_events?: () => Promise<unknown> | void;
  listen_mcu_events?: () => Promise<unknown> | void;
  listen_dhd_events?: () => Promise<unknown> | void;
  listen_ember_events?: () => Promise<unknown> | void;
  load_surfaces?: () => Promise<unknown> | void;
  probe_news?: () => Promise<unknown> | void;
  silent_update_check?: () => Promise<unknown> | void;
}

export const STARTUP_WARNING =
  "start-up initialisation failed (is the page running outside the desktop shell?):";

/**
 * Runs the sequence, reporting progress 15, 75 and 100. Never fails: the first failure of a step
 * that matters skips the rest, writes one console warning and still reaches 100.
 *
 * The MCU, DHD and Ember+ listeners are installed before the stored surfaces start connecting, so
 * that no "connected" event of a quick connection can arrive before its listener. A failing
 * listener stops the listeners after it; the surfaces are still restored, and then the news probe
 * and the update check are skipped.
 */
export async function run_startup(steps: StartupSteps, set_progress: (value: number) => void): Promise<void> {
  steps.load_theme();
  steps.show_main_window().catch(() => {
    // the start-up watchdog reports a window that never shows
  });
  let failure: { error: unknown } | undefined;
  try {
    await steps.restore_settings();
    try {
      await steps.listen_desktop_events?.();
    } catch {
      // desktop surfaces then miss their events; the rest goes on
    }
    try {
      await steps.listen_mcu_events?.();
      await steps.listen_dhd_events?.();
      await steps.listen_ember_events?.();
    } catch (error) {
      failure = { error };
    }
    await steps.load_surfaces?.();
    if (failure) throw failure.error;
    set_progress(15);
    await steps.probe_news?.();
    set_progress(75);
    await steps.silent_update_check?.();
    set_progress(100);
  } catch (error) {
    console.warn(STARTUP_WARNING, error_text(error));
    set_progress(100);
  }
}

/** Time between progress 100 and the shell taking over from the splash. */
export const READY_DELAY_MS = 280;
