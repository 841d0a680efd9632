// The licence agreement in each interface language.

import type { LanguageCode } from "../../frame/i18n/language.svelte";
import { EULA_DE } from "./de";
import { EULA_EN } from "./en";
import { EULA_ES } from "./es";
import { EULA_FR } from "./fr";
import { EULA_IT } from "./it";
import { EULA_NL } from "./nl";
import { EULA_PT } from "./pt";
import type { EulaText } from "./types";

export type { EulaSection, EulaText } from "./types";

export const EULA: Readonly<Record<LanguageCode, EulaText>> = {
  en: EULA_EN,
  de: EULA_DE,
  es: EULA_ES,
  fr: EULA_FR,
  it: EULA_IT,
  nl: EULA_NL,
  pt: EULA_PT,
};
