// Where the feature modules plug into the frame. Each registers at import time, when the chunk
// behind the splash (features.ts) has loaded and before the start-up sequence calls their steps or
// the shell behind the splash mounts; a slot nobody filled is skipped by the start-up sequence and
// leaves its place in the shell empty.

import type { Component } from "svelte";

/** Start-up steps that other modules provide, by the name the sequence calls them. */
export type StartupSlot =
  | "listen_desktop_events"
  | "listen_mcu_events"
  | "listen_dhd_events"
  | "listen_ember_events"
  | "load_surfaces"
  | "probe_news"
  | "silent_update_check";

export type StartupStep = () => Promise<unknown> | void;

const startup_steps = new Map<StartupSlot, StartupStep>();

export function register_startup_step(slot: StartupSlot, step: StartupStep): void {
  startup_steps.set(slot, step);
}

export function startup_step(slot: StartupSlot): StartupStep | undefined {
  return startup_steps.get(slot);
}

export interface DrawerProps {
  open: boolean;
  onclose: () => void;
}

export interface AboutDrawerProps extends DrawerProps {
  onhistory: () => void;
  oncredits: () => void;
  oneula: () => void;
}

export interface DocumentDrawerProps extends DrawerProps {
  src: string;
  title: string;
  themed?: boolean;
  remoteOk?: boolean;
  checked?: boolean;
}

/** The drawers in the order the shell places them, each with the properties it is given. */
export interface DrawerSlots {
  about: Component<AboutDrawerProps>;
  history: Component<DrawerProps>;
  credits: Component<DrawerProps>;
  eula: Component<DrawerProps>;
  news: Component<DocumentDrawerProps>;
  manual: Component<DocumentDrawerProps>;
  feedback: Component<DrawerProps>;
  configuration: Component<DrawerProps>;
}

const drawers: Partial<DrawerSlots> = {};

export function register_drawer<K extends keyof DrawerSlots>(slot: K, component: DrawerSlots[K]): void {
  drawers[slot] = component;
}

export function registered_drawers(): Readonly<Partial<DrawerSlots>> {
  return drawers;
}

let content: Component | undefined;

/** The component that fills the shell between the two bars (the surface tabs). */
export function register_content(component: Component): void {
  content = component;
}

export function registered_content(): Component | undefined {
  return content;
}
