// The current interface language: remembered in the web view's storage, written to the root's
// lang attribute, and read by every view that looks a text up while it renders.

import { root_element, storage_read, storage_write, STORAGE_KEYS } from "../storage";
import {
  fill,
  is_language,
  lookup,
  type DictionaryKey,
  type LanguageCode,
  type Placeholders,
} from "./dictionary";

export { LANGUAGE_CODES, LANGUAGE_NAMES, DICTIONARY, is_language, fill } from "./dictionary";
export type { DictionaryKey, LanguageCode, Placeholders } from "./dictionary";

/** The stored language when it is one of the seven, else English. The OS language is never asked. */
export function initial_language(): LanguageCode {
  const stored = storage_read(STORAGE_KEYS.lang);
  return is_language(stored) ? stored : "en";
}

class LanguageState {
  lang = $state<LanguageCode>(initial_language());
}

export const LanguageStore = new LanguageState();

function write_document_language(code: LanguageCode): void {
  try {
    root_element()?.setAttribute("lang", code);
  } catch {
    // the storage copy still goes ahead
  }
}

// The document language follows the language the texts are shown in from the very start.
write_document_language(LanguageStore.lang);

export function set_language(code: unknown): void {
  if (!is_language(code)) return;
  LanguageStore.lang = code;
  storage_write(STORAGE_KEYS.lang, code);
  write_document_language(code);
}

/** The text of a key in the current language (then English, then the key itself). */
export function translate(key: DictionaryKey | (string & {})): string {
  return lookup(LanguageStore.lang, key);
}

/** `translate` with its placeholder filled. */
export function translate_with(key: DictionaryKey, values: Placeholders): string {
  return fill(translate(key), values);
}
