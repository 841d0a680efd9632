// The desktop mixer's part of the frame: its event listener in the start-up sequence, its mode on
// the surface page and the Configuration drawer.

import { register_drawer, register_startup_step } from "../frame/plugins";
import ConfigurationDrawer from "./ConfigurationDrawer.svelte";
import "./desktop_mode";
import { listen_desktop_events } from "./desktop_registry.svelte";

register_startup_step("listen_desktop_events", listen_desktop_events);
register_drawer("configuration", ConfigurationDrawer);
