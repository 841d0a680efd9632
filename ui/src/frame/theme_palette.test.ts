import { describe, expect, it } from "vitest";
import { theme_css, UI_TOKENS } from "./theme_css";
import { FAMILIES, SHADES, THEME_ACCENTS, THEME_IDS, theme_label, type ThemeId } from "./theme_data";
import { parse_cell, parse_css_oklch, theme_palette } from "./theme_palette";

const palettes = new Map(THEME_IDS.map((id) => [id, new Map(theme_palette(id))] as const));
const value = (id: ThemeId, name: string) => palettes.get(id)!.get(name)!;
const oklch = (text: string) => parse_cell(/^oklch\((.*)\)$/.exec(text)![1]!);

// Which themes have dark text on their accent; the others take oklch(99% 0 0).
const ACCENT_TEXT_DARK: Partial<Record<ThemeId, string>> = {
  alaro: "oklch(10% .02 65)",
  alcudia: "oklch(10% .04 172)",
  cabrera: "oklch(10% .04 225)",
  illetes: "oklch(10% .04 59)",
};

describe("theme palettes", () => {
  it("every theme sets the same 203 properties in the same order", () => {
    const order = theme_palette("illetes").map(([name]) => name);
    expect(order).toHaveLength(203);
    expect(new Set(order).size).toBe(203);
    for (const id of THEME_IDS) expect(theme_palette(id).map(([name]) => name)).toEqual(order);
  });

  it("the primary 500 shade is the accent, and the text on it follows the accent table", () => {
    for (const id of THEME_IDS) {
      expect(oklch(value(id, "--color-primary-500"))).toEqual(parse_css_oklch(THEME_ACCENTS[id]));
      const dark = ACCENT_TEXT_DARK[id];
      const on_accent = value(id, "--color-primary-contrast-500");
      if (dark) {
        expect(on_accent).toBe("var(--color-primary-contrast-dark)");
        expect(value(id, "--color-primary-contrast-dark")).toBe(dark);
      } else {
        expect(on_accent).toBe("var(--color-primary-contrast-light)");
      }
    }
    expect(value("illetes", "--color-primary-500")).toBe("oklch(76% .177 59)");
  });

  it("every ramp runs from light to dark, with near-black contrast colours", () => {
    for (const id of THEME_IDS) {
      for (const family of FAMILIES) {
        const lightness = SHADES.map((shade) => oklch(value(id, `--color-${family}-${shade}`))[0]);
        for (let i = 1; i < lightness.length; i++) expect(lightness[i]!).toBeLessThan(lightness[i - 1]!);
        const [l, c] = oklch(value(id, `--color-${family}-contrast-dark`));
        expect(l).toBeGreaterThanOrEqual(8);
        expect(l).toBeLessThanOrEqual(10);
        expect(c).toBeLessThanOrEqual(0.05);
        expect(value(id, `--color-${family}-contrast-light`)).toBe("oklch(99% 0 0)");
      }
    }
  });

  it("text on each shade follows the fixed contrast rules in every theme", () => {
    const contrast = (id: ThemeId, family: string, shade: number) =>
      value(id, `--color-${family}-contrast-${shade}`).includes("contrast-dark") ? "dark" : "light";
    const fixed: [string, number, "dark" | "light"][] = [
      ["primary", 600, "light"],
      ["success", 400, "dark"],
      ["warning", 400, "dark"],
      ["warning", 600, "light"],
      ["error", 500, "light"],
      ["error", 600, "light"],
      ["surface", 400, "dark"],
      ["surface", 500, "light"],
      ["surface", 600, "light"],
    ];
    for (const id of THEME_IDS) {
      for (const family of FAMILIES) {
        for (const shade of [50, 100, 200, 300]) expect(contrast(id, family, shade)).toBe("dark");
        for (const shade of [700, 800, 900, 950]) expect(contrast(id, family, shade)).toBe("light");
      }
      for (const [family, shade, expected] of fixed) expect(contrast(id, family, shade)).toBe(expected);
    }
    expect(contrast("valdemossa", "warning", 500)).toBe("light");
    for (const id of ["cabrera", "dragonera", "formentor", "palmanova", "soller"] as const) {
      expect(contrast(id, "warning", 500)).toBe("dark");
      expect(value(id, "--color-warning-500")).toBe(value("valdemossa", "--color-warning-500"));
    }
  });

  it("keeps the default theme's given values and the per-theme typography", () => {
    expect(value("illetes", "--color-error-950")).toBe("oklch(15% .072 21)");
    expect(value("illetes", "--color-surface-contrast-dark")).toBe("oklch(10% .008 100)");
    expect(value("soller", "--color-surface-600")).toBe("oklch(43.9% 0 0)");
    expect(value("fornalutx", "--base-font-color")).toBe("var(--color-surface-400)");
    expect(value("capdepera", "--heading-font-color-dark")).toBe("var(--color-surface-50)");
    expect(value("palmanova", "--heading-font-family")).toMatch(/^"Inter Tight", "Inter"/);
    expect(value("valdemossa", "--anchor-font-color-dark")).toBe("var(--color-secondary-400)");
    expect(value("sineu", "--body-background-color-dark")).toBe("var(--color-surface-900)");
    expect(value("alaro", "--body-background-color-dark")).toBe("var(--color-surface-950)");
    expect(palettes.get("sineu")!.get("--color-tertiary-500")).toBe(
      value("banyalbufar", "--color-tertiary-500"),
    );
  });

  it("the style sheet part holds one rule per theme after the neutral defaults, then the mode tokens", () => {
    const css = theme_css();
    for (const id of THEME_IDS) expect(css).toContain(`[data-theme=${id}] {`);
    expect(css.indexOf("@layer theme")).toBeLessThan(css.indexOf("[data-theme=alaro]"));
    expect(css.lastIndexOf("[data-theme=")).toBeLessThan(css.indexOf("[data-mode=dark] {"));
    const dark_rule = css.slice(css.indexOf("[data-mode=dark] {"));
    expect(dark_rule).toContain("--bg: var(--color-surface-950);");
    expect(dark_rule).not.toContain("--accent:");
    expect(UI_TOKENS).toHaveLength(13);
  });

  it("labels are the id with its first letter upper-cased", () => {
    expect(["illetes", "banyalbufar", "deia"].map(theme_label)).toEqual(["Illetes", "Banyalbufar", "Deia"]);
  });
});
