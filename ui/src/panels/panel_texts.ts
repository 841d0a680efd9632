// Texts of the service panels that the shared dictionary does not carry, in the seven languages.

import { LanguageStore, type LanguageCode } from "../frame/i18n/language.svelte";

const TEXTS = {
  "toast.updateUnreachable": {
    en: "The update server could not be reached.",
    de: "Der Update-Server ist nicht erreichbar.",
    es: "No se pudo contactar con el servidor de actualizaciones.",
    fr: "Le serveur de mises à jour est injoignable.",
    it: "Impossibile raggiungere il server degli aggiornamenti.",
    nl: "De updateserver is niet bereikbaar.",
    pt: "Não foi possível contactar o servidor de atualizações.",
  },
} as const satisfies Record<string, Record<LanguageCode, string>>;

export type PanelTextKey = keyof typeof TEXTS;

export function panel_text(key: PanelTextKey): string {
  return TEXTS[key][LanguageStore.lang];
}
