// The page's copy of the whole settings object. Every change is saved whole, and the saves reach
// the core strictly one after another, in the order of the changes.

import { error_text } from "../bridge/transport";
import type { SettingsObject } from "../bridge/protocol";
import { save_settings } from "./backend_commands";

export interface SettingsStoreApi {
  replace_settings(settings: SettingsObject): void;
  get_settings(): SettingsObject;
  merge_settings(partial: SettingsObject): void;
  /** Resolves once every save queued so far has finished. */
  saves_settled(): Promise<void>;
}

export function create_settings_store(
  save: (settings: SettingsObject) => Promise<unknown>,
): SettingsStoreApi {
  // Spread copies make own data properties, so a key such as "__proto__" stays an ordinary key.
  let settings: SettingsObject = {};
  let chain: Promise<void> = Promise.resolve();

  return {
    replace_settings(next) {
      settings = { ...next };
    },
    get_settings() {
      return { ...settings };
    },
    merge_settings(partial) {
      settings = { ...settings, ...partial };
      chain = chain.then(async () => {
        try {
          await save({ ...settings });
        } catch (err) {
          // The object holds access tokens: only the error text is written.
          console.warn(`settings save failed: ${error_text(err)}`);
        }
      });
    },
    saves_settled() {
      return chain;
    },
  };
}

export const SettingsStore = create_settings_store(save_settings);
export const replace_settings = SettingsStore.replace_settings;
export const get_settings = SettingsStore.get_settings;
export const merge_settings = SettingsStore.merge_settings;
