// The DHD access tokens live in the system's credential store, one per surface id; these two
// commands are the only way the page reads and writes them.

import { invoke } from "../bridge/transport";

/** The stored token, or "" when there is none or the store cannot be read. */
export async function dhd_token_load(coreId: string): Promise<string> {
  try {
    const token = await invoke("dhd_token_load", { coreId });
    return typeof token === "string" ? token : "";
  } catch {
    return "";
  }
}

/** An empty token deletes the stored one. Rejects with the store's error text. */
export function dhd_token_store(coreId: string, token: string): Promise<null> {
  return invoke("dhd_token_store", { coreId, token });
}
