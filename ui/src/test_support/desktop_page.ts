// For the desktop tests: a fresh page with a fake core, the settings, the "desktop:event" listener
// and the desktop adapter of one surface, and the mixer's reports as the core words them.

import { vi } from "vitest";
import { flush, type FakeCore } from "./fake_core";

export const ID = "desktop-1";

export interface Fader {
  id: number;
  label: string;
  fader?: number;
  on?: boolean;
  pfl?: boolean;
  master?: boolean;
  offline?: boolean;
}

export const fader = (f: Fader) => ({
  channels: 2,
  fader: -20,
  master: false,
  offline: false,
  on: false,
  pfl: false,
  rate: 48000,
  ...f,
});

/** Sine_A and Sine_B, then the Master, as the mixer lists them. */
export const TWO_SINES = [
  fader({ id: 0, label: "Sine_A" }),
  fader({ id: 1, label: "Sine_B" }),
  fader({ id: 2, label: "Master", fader: 0, on: true, master: true }),
];

export const DEVICE_PFL = {
  block: 441,
  channels: 2,
  name: "PFL_Out",
  pgmOnPfl: false,
  rate: 44100,
  route: "device",
};

/** A fresh page: the fake core, the settings, the listener and the adapter of one surface. */
export async function page(settings: Record<string, unknown> = {}) {
  vi.resetModules();
  const core: FakeCore = (await import("./fake_core")).install_fake_core();
  for (const cmd of [
    "desktop_connect",
    "desktop_disconnect",
    "desktop_send",
    "desktop_set_outputs",
    "save_settings",
  ])
    core.answer(cmd, () => null);
  const transport = await import("../bridge/transport");
  const store = await import("../frame/settings_store");
  const outputs = await import("../frame/desktop_outputs.svelte");
  const toasts = await import("../frame/toasts.svelte");
  const registry = await import("../desktop/desktop_registry.svelte");
  store.replace_settings(settings);
  await registry.listen_desktop_events();
  const adapter = registry.desktop_adapter_for(ID);
  const emit = (payload: Record<string, unknown>, id = ID) =>
    transport.dispatch_event("desktop:event", JSON.stringify({ coreId: id, ...payload }));
  const state = (fields: Record<string, unknown>) =>
    emit({ type: "state", connected: false, error: "", scanning: false, ...fields });
  const running = (faders: unknown[] = TWO_SINES, pfl: unknown = DEVICE_PFL) =>
    state({
      connected: true,
      faders,
      output: { block: 480, channels: 2, name: "PGM_Out", rate: 48000 },
      pfl,
    });
  const calls = (cmd: string) => core.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  const sent = () => calls("desktop_send").map((args) => JSON.parse(String(args.text)) as unknown);
  const toast_texts = () => toasts.ToastStore.list.map((t) => `${t.kind}: ${t.msg}`);
  return { core, adapter, registry, store, outputs, emit, state, running, calls, sent, toast_texts };
}

export type Page = Awaited<ReturnType<typeof page>>;

/** A page whose adapter has connected and taken over the mixer's first list. */
export async function live(settings: Record<string, unknown> = {}): Promise<Page> {
  const p = await page(settings);
  p.adapter.connect();
  await flush();
  p.state({ scanning: true });
  p.running();
  await flush();
  await p.store.SettingsStore.saves_settled();
  p.core.calls.length = 0;
  return p;
}
