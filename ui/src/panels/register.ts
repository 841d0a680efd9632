// The service panels' part of the start-up sequence and their drawers in the shell.

import { register_drawer, register_startup_step } from "../frame/plugins";
import AboutDrawer from "./AboutDrawer.svelte";
import CreditsDrawer from "./CreditsDrawer.svelte";
import DocumentDrawer from "./DocumentDrawer.svelte";
import EulaDrawer from "./EulaDrawer.svelte";
import FeedbackDrawer from "./FeedbackDrawer.svelte";
import HistoryDrawer from "./HistoryDrawer.svelte";
import { probe_news } from "./news_store.svelte";
import { silent_update_check } from "./update_store.svelte";

register_startup_step("probe_news", probe_news);
register_startup_step("silent_update_check", silent_update_check);

register_drawer("about", AboutDrawer);
register_drawer("history", HistoryDrawer);
register_drawer("credits", CreditsDrawer);
register_drawer("eula", EulaDrawer);
register_drawer("news", DocumentDrawer);
register_drawer("manual", DocumentDrawer);
register_drawer("feedback", FeedbackDrawer);
