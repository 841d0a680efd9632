// The state of one surface's console view: how many strips show, what each shows, and what a
// strip's controls send. Built by the view while it is shown; the adapter keeps the channels and
// bindings for good, the view only the shown levels and switches of its slots.

import { untrack } from "svelte";
import { get_settings, merge_settings } from "../frame/settings_store";
import type { SettingsObject } from "../bridge/protocol";
import { DragController, type DragControllerState, type DragPayload } from "./drag_controller.svelte";
import {
  console_order,
  DEFAULT_STRIP_COUNT,
  drag_started,
  fader_height,
  move_entry,
  outgoing_level,
  shown_level,
  stored_strip_count,
  STRIP_SLOTS,
  strip_under,
  UNMEASURED_BODY_HEIGHT,
  type RowSnapshot,
} from "./strip_rules";
import type { ViewAdapter, ViewFader } from "./view_adapter";

export const STRIP_DROP_KIND = "console-strip";

export interface SettingsAccess {
  get_settings(): SettingsObject;
  merge_settings(partial: SettingsObject): void;
}

export interface Slot {
  level: number;
  on: boolean;
  pfl: boolean;
  /** The slot's fader is being dragged: the console's values wait until it is let go. */
  held: boolean;
}

const idle_slot = (): Slot => ({ level: -Infinity, on: false, pfl: false, held: false });

function per_surface(settings: SettingsObject, key: string): Record<string, unknown> {
  const value = settings[key];
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? { ...(value as Record<string, unknown>) }
    : {};
}

interface Reorder {
  source: number;
  x: number;
  y: number;
  snapshot: RowSnapshot;
  begun: boolean;
}

export class ConsoleViewState {
  count = $state(DEFAULT_STRIP_COUNT);
  slots = $state<Slot[]>(Array.from({ length: STRIP_SLOTS }, idle_slot));
  body_height = $state(UNMEASURED_BODY_HEIGHT);

  readonly #core_id: string;
  readonly #adapter: () => ViewAdapter;
  readonly #settings: SettingsAccess;
  readonly #drag: DragControllerState;
  #reorder: Reorder | undefined;

  readonly channels = $derived(new Map(this.adapter.faders.map((fader) => [fader.id, fader] as const)));
  readonly fader_min = $derived(this.adapter.config.faderMin ?? -60);
  readonly fader_max = $derived(this.adapter.config.faderMax ?? 10);
  readonly fader_height = $derived(fader_height(this.body_height));
  readonly has_channels = $derived(this.adapter.faders.length > 0);

  /** Must be built while a component initialises: its effects live as long as the view. */
  constructor(
    core_id: string,
    adapter: () => ViewAdapter,
    settings: SettingsAccess = { get_settings, merge_settings },
    drag: DragControllerState = DragController,
  ) {
    this.#core_id = core_id;
    this.#adapter = adapter;
    this.#settings = settings;
    this.#drag = drag;
    const stored = stored_strip_count(per_surface(settings.get_settings(), "consoleFaders")[core_id]);
    if (stored !== undefined) this.count = stored;
    let count_taken = stored !== undefined;

    $effect(() => {
      const channels = this.adapter.faders.length;
      if (count_taken || channels === 0) return;
      count_taken = true;
      this.count = Math.min(STRIP_SLOTS, channels);
    });

    $effect(() => {
      for (let i = 0; i < this.count; i++) {
        const slot = this.slots[i];
        const channel = this.channel(i);
        if (!slot || slot.held || !channel) continue;
        slot.level = shown_level(channel.fader);
        slot.on = channel.on;
        slot.pfl = channel.pfl1;
      }
    });

    $effect(() => {
      const bindings = [...this.adapter.bindings];
      untrack(() => this.#store("consoleBindings", bindings));
    });

    $effect(() =>
      this.#drag.registerDropKind(STRIP_DROP_KIND, (target, payload) => this.drop(target, payload)),
    );
  }

  get adapter(): ViewAdapter {
    return this.#adapter();
  }

  #store(key: "consoleBindings" | "consoleFaders", value: unknown): void {
    const map = per_surface(this.#settings.get_settings(), key);
    map[this.#core_id] = value;
    this.#settings.merge_settings({ [key]: map });
  }

  channel(slot: number): ViewFader | undefined {
    const id = this.adapter.bindings[slot];
    return id === undefined || id < 0 ? undefined : this.channels.get(id);
  }

  on_read_only(slot: number): boolean {
    return this.channel(slot)?.onWritable === false;
  }

  pfl_read_only(slot: number): boolean {
    return this.channel(slot)?.pflWritable === false;
  }

  /** Takes new bindings; the slots that lose their channel fall back to idle. */
  #bind(next: number[], slots: readonly number[]): void {
    this.adapter.bindings = next;
    for (const i of slots) if ((next[i] ?? -1) < 0) this.slots[i] = idle_slot();
  }

  /** The "Faders" slider: the only way a strip count gets stored. */
  set_count(count: number): void {
    this.count = Math.min(STRIP_SLOTS, Math.max(1, Math.round(count)));
    this.#store("consoleFaders", this.count);
  }

  choose_source(slot: number, id: number): void {
    const next = [...this.adapter.bindings];
    next[slot] = id >= 0 ? id : -1;
    this.#bind(next, [slot]);
  }

  reset_layout(): void {
    this.#bind(
      console_order(this.adapter.faders.map((fader) => fader.id)),
      Array.from({ length: STRIP_SLOTS }, (_, i) => i),
    );
  }

  fader_moved(slot: number, db: number): void {
    const channel = this.channel(slot);
    if (channel) this.adapter.setFader(channel.id, outgoing_level(db));
  }

  hold(slot: number, held: boolean): void {
    const state = this.slots[slot];
    if (state) state.held = held;
  }

  toggle_on(slot: number): void {
    const state = this.slots[slot];
    if (!state || this.on_read_only(slot)) return;
    state.on = !state.on;
    const channel = this.channel(slot);
    if (channel) this.adapter.setOn(channel.id, state.on);
  }

  toggle_pfl(slot: number): void {
    const state = this.slots[slot];
    if (!state || this.pfl_read_only(slot)) return;
    state.pfl = !state.pfl;
    const channel = this.channel(slot);
    if (channel) this.adapter.setPfl(channel.id, state.pfl);
  }

  /** The drop handler: the strip lands immediately before the one it was dropped on. */
  drop(target: string, payload: DragPayload): void {
    const from = Number(payload.trackId);
    const to = Number(target);
    if (!Number.isInteger(from) || !Number.isInteger(to) || from === to) return;
    if (from < 0 || to < 0 || from >= STRIP_SLOTS || to >= STRIP_SLOTS) return;
    this.adapter.bindings = move_entry(this.adapter.bindings, from, to);
    this.slots = move_entry(this.slots, from, to);
  }

  /** A Shift-press on a strip's source list; `snapshot` holds the shown strips' edges. */
  reorder_press(source: number, x: number, y: number, snapshot: RowSnapshot): void {
    this.#reorder = { source, x, y, snapshot, begun: false };
  }

  reorder_move(x: number, y: number, scroll_now: number): void {
    const reorder = this.#reorder;
    if (!reorder) return;
    if (!reorder.begun) {
      if (!drag_started(x - reorder.x, y - reorder.y)) return;
      reorder.begun = true;
      this.#drag.begin({ kind: STRIP_DROP_KIND, trackId: String(reorder.source) });
    }
    const target = strip_under(x, y, reorder.snapshot, scroll_now);
    this.#drag.setHover(target === undefined ? undefined : `${STRIP_DROP_KIND}:${target}`);
  }

  /** Returns whether a reorder was being tracked. */
  reorder_release(): boolean {
    const reorder = this.#reorder;
    if (!reorder) return false;
    this.#reorder = undefined;
    this.#drag.end(reorder.begun ? this.#drag.hoverKey : undefined);
    return true;
  }

  /** How a strip looks while a reorder drag is under way. */
  drag_look(slot: number): { source: boolean; target: boolean } {
    const drag = this.#drag;
    if (!drag.active || drag.payload?.kind !== STRIP_DROP_KIND) return { source: false, target: false };
    const source = drag.payload.trackId === String(slot);
    return { source, target: !source && drag.hoverKey === `${STRIP_DROP_KIND}:${slot}` };
  }
}
