// The MCU link's part of the start-up sequence.

import { register_startup_step } from "../frame/plugins";
import { listen_mcu_events } from "./events";

register_startup_step("listen_mcu_events", listen_mcu_events);
