// The state of the update check and download that the bottom bar shows and drives.

import { check_update, run_update } from "../frame/backend_commands";
import { translate } from "../frame/i18n/language.svelte";
import { push_toast } from "../frame/toasts.svelte";
import { panel_text } from "./panel_texts";

export type UpdateState = "idle" | "checking" | "available" | "current" | "error" | "downloading";

class UpdateStateStore {
  state = $state<UpdateState>("idle");
  current = $state("");
  latest = $state("");
  url = $state("");
  sha256 = $state("");
}

export const UpdateStore = new UpdateStateStore();

const text = (value: unknown) => (typeof value === "string" ? value : "");

/**
 * Never fails. Interactive checks download an offered update at once and otherwise say what they
 * found. The core reads every failure to reach the server as "nothing offered"; only the missing
 * version tells the two apart, so an answer without one is not reported as up to date.
 */
export async function check_for_update(interactive = false): Promise<void> {
  if (UpdateStore.state === "checking" || UpdateStore.state === "downloading") return;
  UpdateStore.state = "checking";
  let available: boolean;
  try {
    const status = await check_update();
    UpdateStore.current = text(status?.current);
    UpdateStore.latest = text(status?.latest);
    UpdateStore.url = text(status?.url);
    UpdateStore.sha256 = text(status?.sha256);
    available = status?.available === true;
    UpdateStore.state = available ? "available" : "current";
  } catch (err) {
    console.warn("update check failed", err);
    UpdateStore.state = "error";
    return;
  }
  if (!interactive) return;
  if (available) await download_update();
  else if (UpdateStore.latest === "") push_toast(panel_text("toast.updateUnreachable"), "error");
  else push_toast(translate("toast.upToDate"), "success");
}

export const silent_update_check = () => check_for_update(false);

/** Never fails; on success the core has handed the installer over and the program ends. */
export async function download_update(): Promise<void> {
  if (UpdateStore.state !== "available" || UpdateStore.url === "") return;
  UpdateStore.state = "downloading";
  push_toast(translate("toast.downloadingUpdate"), "info", 8000);
  try {
    await run_update(UpdateStore.url, UpdateStore.sha256);
  } catch (err) {
    console.warn("update download failed", err);
    UpdateStore.state = "available";
    push_toast(translate("toast.updateFailed"), "error");
  }
}
