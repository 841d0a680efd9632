// The DHD link's part of the start-up sequence.

import { register_startup_step } from "../frame/plugins";
import { listen_dhd_events } from "./dhd_registry";

register_startup_step("listen_dhd_events", listen_dhd_events);
