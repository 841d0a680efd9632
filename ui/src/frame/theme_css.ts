// The themes' part of the style sheet, generated at build time (vite.config.ts serves it as the
// module "virtual:theme-palettes.css"): neutral defaults in the utility layer, one unlayered rule
// per theme, then the page's own colour tokens for light and dark mode.

import { FAMILIES, SHADES, THEME_IDS } from "./theme_data.ts";
import { CONTRAST_LIGHT, DARK_TEXT_FROM, format_oklch, theme_palette } from "./theme_palette.ts";

/** Neutral greys that show while the root names no known theme. */
const NEUTRAL_LIGHTNESS = [98.5, 97, 92.2, 87, 70.8, 55.6, 43.9, 37.1, 26.9, 20.5, 14.5];

export function neutral_defaults(): [string, string][] {
  const out: [string, string][] = [];
  for (const family of FAMILIES) {
    SHADES.forEach((shade, i) =>
      out.push([`--color-${family}-${shade}`, format_oklch([NEUTRAL_LIGHTNESS[i]!, 0, 0])]),
    );
    out.push([`--color-${family}-contrast-dark`, "oklch(10% 0 0)"]);
    out.push([`--color-${family}-contrast-light`, CONTRAST_LIGHT]);
    SHADES.forEach((shade, i) => {
      const contrast = NEUTRAL_LIGHTNESS[i]! >= DARK_TEXT_FROM ? "dark" : "light";
      out.push([`--color-${family}-contrast-${shade}`, `var(--color-${family}-contrast-${contrast})`]);
    });
  }
  return out;
}

const surface = (shade: number) => `var(--color-surface-${shade})`;

/** The page's colour tokens: [light value, dark value]; equal values are set once, on the root. */
export const UI_TOKENS: readonly (readonly [string, string, string])[] = [
  ["--accent", "var(--color-primary-500)", "var(--color-primary-500)"],
  ["--accent-fg", "var(--color-primary-contrast-500)", "var(--color-primary-contrast-500)"],
  ["--radius", ".375rem", ".375rem"],
  ["--bg", surface(50), surface(950)],
  ["--bg-card", surface(100), surface(900)],
  ["--bg-ctrl", surface(200), surface(700)],
  ["--bg-hover", surface(300), surface(600)],
  ["--bg-menu", surface(100), surface(800)],
  ["--bg-menu-hover", surface(200), surface(700)],
  ["--fg", surface(900), surface(50)],
  ["--fg-muted", surface(500), surface(400)],
  ["--border", surface(300), surface(700)],
  ["--shadow", "0 8px 32px #0000001f", "0 8px 32px #00000073"],
];

function rule(selector: string, declarations: readonly (readonly [string, string])[]): string {
  return `${selector} {\n${declarations.map(([name, value]) => `  ${name}: ${value};`).join("\n")}\n}\n`;
}

export function theme_css(): string {
  const parts = [`@layer theme {\n${rule(":root", neutral_defaults())}}\n`];
  for (const id of THEME_IDS) parts.push(rule(`[data-theme=${id}]`, theme_palette(id)));
  parts.push(
    rule(
      ":root",
      UI_TOKENS.map(([name, light]) => [name, light] as const),
    ),
  );
  parts.push(
    rule(
      "[data-mode=dark]",
      UI_TOKENS.filter(([, light, dark]) => light !== dark).map(([name, , dark]) => [name, dark] as const),
    ),
  );
  return parts.join("\n");
}
