import "./app.css";
import "virtual:theme-palettes.css";
import "./page.css";

import { flushSync, mount } from "svelte";
import { init_transport } from "./bridge/transport";
import AppShell from "./frame/AppShell.svelte";

// The core may send events from the start: the entry point for them must exist before anything else.
init_transport();

const target = document.getElementById("app");
if (target) {
  mount(AppShell, { target });
  // The shell's mount effects, and with them the start-up sequence that asks for the window, run
  // now with the splash in the page: left to Svelte's scheduled flush they often waited tens of
  // milliseconds behind WebKit's own style and layout work.
  flushSync();
}
