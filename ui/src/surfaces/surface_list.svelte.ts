// The surfaces in tab order, their stored form (settings key `coresList`) and the start-up restore
// that connects them. Entries never keep an access token once the credential store has taken it.

import { get_settings, merge_settings } from "../frame/settings_store";
import { dhd_token_load, dhd_token_store } from "./token_commands";
import { default_label, is_conn_mode, registered_modes, surface_mode, type ConnMode } from "./surface_modes";
import { STRIP_SLOTS } from "../console/strip_rules";

export interface SurfaceEntry {
  id: string;
  type: "dhd";
  label: string;
  connMode: ConnMode;
}

export type SurfaceFields = Partial<{ label: string; connMode: ConnMode; host: string }>;

type StoredEntry = Record<string, unknown>;

class SurfaceListState {
  entries = $state<SurfaceEntry[]>([]);
}

export const SurfaceList = new SurfaceListState();

export const DEFAULT_SURFACE = {
  id: "desktop-1",
  type: "dhd",
  label: "Desktop",
  connMode: "desktop",
  host: "",
} as const;

/** Tokens of an older settings file that the credential store has not taken yet: they stay stored. */
const untaken = new Map<string, string>();
/** Surfaces whose start-up token read has not answered yet (their host and token are not set yet). */
const token_reads = new Map<string, Promise<void>>();

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function is_entry(value: unknown): value is StoredEntry & { id: string } {
  return typeof value === "object" && value !== null && typeof (value as StoredEntry).id === "string";
}

function stored_list(): StoredEntry[] {
  const list = get_settings().coresList;
  return Array.isArray(list) ? (list as StoredEntry[]) : [];
}

function stored_entry(id: string): StoredEntry | undefined {
  return stored_list().find((entry) => is_entry(entry) && entry.id === id);
}

/** The stored form of one entry, in its fixed key order; a token only while the store has not taken it. */
function stored_form(entry: SurfaceEntry, host: string): StoredEntry {
  const out: StoredEntry = {
    id: entry.id,
    type: entry.type,
    label: entry.label,
    connMode: entry.connMode,
    host,
  };
  const token = untaken.get(entry.id);
  if (token) out.token = token;
  return out;
}

export function save_surfaces(): void {
  const coresList = SurfaceList.entries.map((entry) =>
    stored_form(entry, text(stored_entry(entry.id)?.host)),
  );
  merge_settings({ coresList });
}

/** Resolves once the surface's start-up token read has answered (at once when there is none). */
export function surface_settled(id: string): Promise<void> {
  return token_reads.get(id) ?? Promise.resolve();
}

function normalised(stored: StoredEntry & { id: string }): SurfaceEntry {
  const connMode = is_conn_mode(stored.connMode) ? stored.connMode : "dhd";
  return { id: stored.id, type: "dhd", label: text(stored.label) || default_label(connMode), connMode };
}

function move_token(id: string, token: string): Promise<void> {
  untaken.set(id, token);
  return dhd_token_store(id, token).then(
    () => {
      if (untaken.get(id) === token) untaken.delete(id);
    },
    (err: unknown) =>
      console.warn(`the credential store did not take the access token of ${id}: ${String(err)}`),
  );
}

/**
 * Restores the list and starts connecting every surface that its mode connects at start-up.
 * Runs at once; token reads and connections complete later, on their own.
 */
export function load_surfaces(): void {
  const seen = new Set<string>();
  const stored = stored_list().filter((entry): entry is StoredEntry & { id: string } => {
    if (!is_entry(entry) || entry.id === "" || seen.has(entry.id)) return false;
    seen.add(entry.id);
    return true;
  });
  const use_default = stored.length === 0;
  const sources = use_default ? [{ ...DEFAULT_SURFACE }] : stored;
  SurfaceList.entries = sources.map(normalised);
  if (use_default) save_surfaces();

  let carried_tokens = false;
  const moves: Promise<void>[] = [];
  for (const source of sources) {
    const { id, label, connMode } = normalised(source);
    const old_token = text(source.token);
    if ("token" in source) carried_tokens = true;
    if (old_token) moves.push(move_token(id, old_token));
    const mode = surface_mode(connMode);
    if (!mode) continue;
    const adapter = mode.adapter?.(id);
    if (adapter) restore_bindings(adapter.bindings, id);
    const surface = { label, host: text(source.host), token: old_token };
    if (!mode.uses_token || old_token) {
      mode.restore(id, surface);
      continue;
    }
    const read = dhd_token_load(id)
      .then((token) => mode.restore(id, { ...surface, token }))
      .catch((err: unknown) => console.warn(`restoring ${id} failed: ${String(err)}`))
      .finally(() => token_reads.delete(id));
    token_reads.set(id, read);
  }
  if (carried_tokens) void Promise.all(moves).then(save_surfaces);
}

function unused_id(): string {
  let time = Date.now();
  while (SurfaceList.entries.some((entry) => entry.id === `dhd-${time}`)) time++;
  return `dhd-${time}`;
}

/** A new DHD Core API surface at the end of the list, not connected. */
export function add_surface(): string {
  const entry: SurfaceEntry = { id: unused_id(), type: "dhd", label: default_label("dhd"), connMode: "dhd" };
  SurfaceList.entries = [...SurfaceList.entries, entry];
  save_surfaces();
  return entry.id;
}

export function update_surface(id: string, fields: SurfaceFields): void {
  const { host, ...shown } = fields;
  SurfaceList.entries = SurfaceList.entries.map((entry) =>
    entry.id === id ? { ...entry, ...shown } : entry,
  );
  const list = stored_list();
  const index = list.findIndex((entry) => is_entry(entry) && entry.id === id);
  if (index < 0) return;
  const merged = normalised({ ...list[index], ...shown, id });
  const next = [...list];
  next[index] = stored_form(merged, host ?? text(list[index]?.host));
  merge_settings({ coresList: next });
}

export function remove_surface(id: string): void {
  for (const [, mode] of registered_modes()) mode.remove(id);
  untaken.delete(id);
  dhd_token_store(id, "").catch(() => {
    // the next start finds no surface of that id to use it
  });
  SurfaceList.entries = SurfaceList.entries.filter((entry) => entry.id !== id);
  save_surfaces();
}

/** Fills a surface's 24 strip bindings from `consoleBindings`; without a stored list they stay. */
export function restore_bindings(bindings: number[], id: string): number[] {
  const all = get_settings().consoleBindings;
  if (typeof all !== "object" || all === null || !Object.hasOwn(all, id)) return bindings;
  const list = (all as Record<string, unknown>)[id];
  if (!Array.isArray(list)) return bindings;
  for (let i = 0; i < STRIP_SLOTS; i++) {
    const value: unknown = list[i];
    bindings[i] = typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : -1;
  }
  return bindings;
}
