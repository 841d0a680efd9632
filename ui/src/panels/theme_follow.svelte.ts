// Framed pages that take colours from the interface follow every change of theme or light/dark
// mode while they are shown, one animation frame later, when the new style has been computed.

import { ThemeStore } from "../frame/theme.svelte";

/** Call during component set-up; `run` goes once per change while `active` holds. */
export function follow_theme(active: () => boolean, run: () => void): void {
  $effect(() => {
    void ThemeStore.id;
    void ThemeStore.mode;
    if (!active()) return;
    const handle = requestAnimationFrame(run);
    return () => cancelAnimationFrame(handle);
  });
}
