// The Ember+ link's part of the start-up sequence, and its mode on the surface page.

import { register_startup_step } from "../frame/plugins";
import "./ember_mode";
import { listen_ember_events } from "./ember_registry";

register_startup_step("listen_ember_events", listen_ember_events);
