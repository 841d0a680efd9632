// The seven language tables and the look-up rules that do not depend on the current language.

import { DE } from "./de";
import { EN, type DictionaryKey, type LanguageTable } from "./en";
import { ES } from "./es";
import { FR } from "./fr";
import { IT } from "./it";
import { NL } from "./nl";
import { PT } from "./pt";

export type { DictionaryKey };

export const LANGUAGE_CODES = ["en", "de", "es", "fr", "it", "nl", "pt"] as const;
export type LanguageCode = (typeof LANGUAGE_CODES)[number];

export const LANGUAGE_NAMES: Readonly<Record<LanguageCode, string>> = {
  en: "English",
  de: "Deutsch",
  es: "Español",
  fr: "Français",
  it: "Italiano",
  nl: "Nederlands",
  pt: "Português",
};

export const DICTIONARY: Readonly<Record<LanguageCode, LanguageTable>> = {
  en: EN,
  de: DE,
  es: ES,
  fr: FR,
  it: IT,
  nl: NL,
  pt: PT,
};

export function is_language(value: unknown): value is LanguageCode {
  return typeof value === "string" && (LANGUAGE_CODES as readonly string[]).includes(value);
}

/** Own keys only: "constructor" or "__proto__" never reach the object prototype. */
function own_text(table: LanguageTable, key: string): string | undefined {
  return Object.hasOwn(table, key) ? (table as Record<string, string>)[key] : undefined;
}

/** The text of a key in a language, else the English text, else the key itself. */
export function lookup(lang: LanguageCode, key: string): string {
  return own_text(DICTIONARY[lang], key) ?? own_text(EN, key) ?? key;
}

/** Placeholders that texts carry, each at most once. */
export type Placeholders = { name?: string; n?: number | string };

/**
 * Fills the first placeholder of the text for which a value is given. The value goes in character
 * for character: a replacer function keeps "$&" and the like literal, and a value that itself holds
 * "{n}" or "{name}" is not filled again.
 */
export function fill(text: string, values: Placeholders): string {
  const names = (Object.keys(values) as (keyof Placeholders)[]).filter((name) => values[name] !== undefined);
  if (names.length === 0) return text;
  const pattern = new RegExp(`\\{(${names.join("|")})\\}`);
  return text.replace(pattern, (_match, name: keyof Placeholders) => String(values[name]));
}
