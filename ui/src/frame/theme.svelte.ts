// The current theme and light/dark mode: kept in the web view's storage and on the root element.
// The OS appearance is never consulted: dark is what a new user gets.

import { DEFAULT_THEME, is_theme_id, type ThemeId } from "./theme_data";
import { root_element, storage_read, storage_write, STORAGE_KEYS } from "./storage";

export type Mode = "light" | "dark";

class ThemeState {
  id = $state<ThemeId>(DEFAULT_THEME);
  mode = $state<Mode>("dark");
}

export const ThemeStore = new ThemeState();

export function apply_theme(): void {
  const root = root_element();
  if (!root) return;
  root.setAttribute("data-theme", ThemeStore.id);
  root.setAttribute("data-mode", ThemeStore.mode);
}

/** Writes id then mode; a failed write ends it, the look still changes for this run. */
export function persist_theme(): void {
  if (!storage_write(STORAGE_KEYS.theme, ThemeStore.id)) return;
  storage_write(STORAGE_KEYS.mode, ThemeStore.mode);
}

/** Applies what storage remembers, each field only when it is valid. */
export function load_theme(): void {
  const id = storage_read(STORAGE_KEYS.theme);
  const mode = storage_read(STORAGE_KEYS.mode);
  if (is_theme_id(id)) ThemeStore.id = id;
  if (mode === "light" || mode === "dark") ThemeStore.mode = mode;
  apply_theme();
}

export function set_theme(id: unknown): void {
  if (!is_theme_id(id)) return;
  ThemeStore.id = id;
  persist_theme();
  apply_theme();
}

export function set_mode(mode: Mode): void {
  ThemeStore.mode = mode;
  persist_theme();
  apply_theme();
}

export function toggle_mode(): void {
  set_mode(ThemeStore.mode === "dark" ? "light" : "dark");
}
