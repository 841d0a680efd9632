// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { DICTIONARY, fill, LANGUAGE_CODES, lookup } from "./dictionary";
import { EN } from "./en";

const placeholders = (text: string) => (text.match(/\{(name|n)\}/g) ?? []).sort();

describe("DICTIONARY", () => {
  it("has the same 87 keys in all seven tables, each text non-empty and keeping its placeholders", () => {
    const keys = Object.keys(EN).sort();
    expect(keys).toHaveLength(87);
    expect(Object.keys(DICTIONARY)).toEqual([...LANGUAGE_CODES]);
    for (const code of LANGUAGE_CODES) {
      const table = DICTIONARY[code] as Record<string, string>;
      expect(Object.keys(table).sort(), code).toEqual(keys);
      for (const key of keys) {
        expect(table[key]!.trim(), `${code} ${key}`).not.toBe("");
        expect(placeholders(table[key]!), `${code} ${key}`).toEqual(placeholders(EN[key as keyof typeof EN]));
      }
    }
  });

  it("names the Configuration entry and the Audio tab of each language in its menu paths", () => {
    for (const code of LANGUAGE_CODES) {
      const t = DICTIONARY[code];
      const path = `⋮ → ${t["topbar.configuration"]} → ${t["config.tabAudio"]}`;
      expect(t["desktop.errPgmMissing"], code).toContain(path);
      expect(t["desktop.pflOff"], code).toContain(path);
    }
  });

  it("keeps the texts that are fixed for every language", () => {
    expect(DICTIONARY.de["mcu.more"]).toBe("{n} weitere innerhalb von 5 s");
    expect(DICTIONARY.it["mcu.more"]).toBe("altri {n} in 5 s");
    expect(DICTIONARY.fr["feedback.error"]).toBe("Échec d'envoi\u00a0:");
    expect(DICTIONARY.pt["update.checking"]).toBe("A verificar …");
    expect(DICTIONARY.fr["desktop.errPgmMissing"]).toContain("«\u00a0{name}\u00a0»");
  });
});

describe("lookup and fill", () => {
  it.each([
    ["a key of the language", "de", "menu.title", "Menü"],
    ["a key no language has", "de", "no.such.key", "no.such.key"],
    ["a name on the object prototype", "fr", "constructor", "constructor"],
    ["__proto__", "en", "__proto__", "__proto__"],
    ["toString", "nl", "toString", "toString"],
  ] as const)("%s", (_name, lang, key, expected) => {
    expect(lookup(lang, key)).toBe(expected);
  });

  it.each([
    ["a device name", "PGM “{name}” off", { name: "USB Mic" }, "PGM “USB Mic” off"],
    ["replacement patterns stay literal", "PGM “{name}”", { name: "$& $1 $$" }, "PGM “$& $1 $$”"],
    ["a value holding a placeholder", "“{name}” {n}", { name: "x{n}" }, "“x{n}” {n}"],
    ["only the first occurrence", "{n} and {n}", { n: 3 }, "3 and {n}"],
    ["a count of 1 has no singular", EN["mcu.more"], { n: 1 }, "1 more within 5 s"],
    ["no value given", "{n} left", {}, "{n} left"],
  ])("fill: %s", (_name, text, values, expected) => {
    expect(fill(text, values)).toBe(expected);
  });
});

describe("LanguageStore", () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.lang = "de";
  });

  async function fresh_language() {
    vi.resetModules();
    return import("./language.svelte");
  }

  it.each([
    ["nothing stored", null, "en"],
    ["a stored code", "nl", "nl"],
    ["a code in capitals", "DE", "en"],
    ["a language name", "Deutsch", "en"],
  ])("starts from %s, and the document language follows from the start", async (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem("tvl.lang", stored);
    const lang = await fresh_language();
    expect(lang.LanguageStore.lang).toBe(expected);
    expect(document.documentElement.lang).toBe(expected);
  });

  it("set_language accepts only the seven codes and translate follows it", async () => {
    const lang = await fresh_language();
    lang.set_language("fr");
    lang.set_language("xx");
    expect(lang.translate("about.close")).toBe("Fermer");
    expect(localStorage.getItem("tvl.lang")).toBe("fr");
    expect(document.documentElement.lang).toBe("fr");
    expect(lang.translate_with("desktop.pflLost", { name: "Phones" })).toContain("«\u00a0Phones\u00a0»");
  });
});
