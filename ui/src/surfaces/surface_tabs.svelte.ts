// Which surface's tab is active. Only the active surface's page exists.

import { add_surface, remove_surface, SurfaceList } from "./surface_list.svelte";

/** After a tab change the views measure themselves again on a window resize event. */
export const RESIZE_DELAY_MS = 50;

export class SurfaceTabsState {
  #chosen = $state<string | undefined>();

  /** The chosen surface while the list holds it, otherwise the first one. */
  readonly active = $derived(
    SurfaceList.entries.some((entry) => entry.id === this.#chosen)
      ? this.#chosen
      : SurfaceList.entries[0]?.id,
  );
  readonly can_remove = $derived(SurfaceList.entries.length > 1);

  /** Must be built while a component initialises. */
  constructor(notify_resize: () => void = () => window.dispatchEvent(new Event("resize"))) {
    $effect(() => {
      if (this.active === undefined) return;
      const timer = setTimeout(notify_resize, RESIZE_DELAY_MS);
      return () => clearTimeout(timer);
    });
  }

  select(id: string): void {
    this.#chosen = id;
  }

  add(): void {
    this.#chosen = add_surface();
  }

  remove_active(): void {
    const id = this.active;
    if (id !== undefined && this.can_remove) remove_surface(id);
  }
}
