// The MCU link's part of the start-up sequence, and its mode on the surface page.

import { register_startup_step } from "../frame/plugins";
import { listen_mcu_events } from "./events";
import "./mcu_mode";

register_startup_step("listen_mcu_events", listen_mcu_events);
