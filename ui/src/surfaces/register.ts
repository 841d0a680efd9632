// The surfaces' part of the frame: the tabs fill the content area, the stored surfaces are
// restored at start-up, and the DHD Core API mode is offered on every surface page (with the DHD
// link's event listener, without which that mode hears nothing).

import "../dhd/register";
import { register_content, register_startup_step } from "../frame/plugins";
import "./dhd_mode";
import { load_surfaces } from "./surface_list.svelte";
import SurfaceTabs from "./SurfaceTabs.svelte";

register_content(SurfaceTabs);
register_startup_step("load_surfaces", load_surfaces);
