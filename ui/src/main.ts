import "./app.css";
import "virtual:theme-palettes.css";
import "./page.css";

import { flushSync, mount } from "svelte";
import { init_transport } from "./bridge/transport";
import AppShell from "./frame/AppShell.svelte";
import { refuse_opening_drops } from "./frame/drop_guard";
import { flush_pending_saves } from "./frame/preferences";

// The core may send events from the start: the entry point for them must exist before anything else.
init_transport();
// The core calls this when the program ends and waits a moment for it, so no change is lost.
(window as { __tavilorne_flush?: () => Promise<void> }).__tavilorne_flush = flush_pending_saves;
// A link dropped onto the window never takes the page's place.
refuse_opening_drops(document);

const target = document.getElementById("app");
if (target) {
  mount(AppShell, { target });
  // The shell's mount effects, and with them the start-up sequence that asks for the window, run
  // now with the splash in the page: left to Svelte's scheduled flush they often waited tens of
  // milliseconds behind WebKit's own style and layout work.
  flushSync();
}
