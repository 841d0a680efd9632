// The service panels' part of the start-up sequence.

import { register_startup_step } from "../frame/plugins";
import { probe_news } from "./news_store.svelte";
import { silent_update_check } from "./update_store.svelte";

register_startup_step("probe_news", probe_news);
register_startup_step("silent_update_check", silent_update_check);
