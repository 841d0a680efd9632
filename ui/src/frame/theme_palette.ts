// Builds each theme's 203 palette properties from theme_data.ts: fixed ramps where the theme fixes
// them, generated ramps (one lightness/chroma profile around a 500 seed) everywhere else.

import {
  CONTRAST_OVERRIDES,
  FAMILIES,
  ILLETES_CONTRAST_DARK,
  ILLETES_RAMPS,
  PRIMARY_CONTRAST_DARK,
  RAMP_FROM,
  SHADES,
  STATUS_GROUP,
  STATUS_SEEDS,
  SURFACE_RAMPS,
  THEME_ACCENTS,
  type Family,
  type Shade,
  type ThemeId,
} from "./theme_data.ts";
import { typography_tokens } from "./theme_typography.ts";

/** OKLCH lightness in percent, chroma, hue in degrees. */
export type Oklch = readonly [number, number, number];
export type Contrast = "dark" | "light";

const round = (value: number, digits: number) => Number(value.toFixed(digits));

/** Parses a table cell such as "76% .177 59". */
export function parse_cell(text: string): Oklch {
  const match = /^\s*([\d.]+)%\s+([\d.]+)\s+([\d.]+)\s*$/.exec(text);
  if (!match) throw new Error(`bad OKLCH cell: ${text}`);
  return [Number(match[1]), Number(match[2]), Number(match[3])];
}

/** Parses an eleven-shade ramp written as cells joined by " / ". */
export function parse_ramp(text: string): Oklch[] {
  const cells = text.split(" / ").map(parse_cell);
  if (cells.length !== 11) throw new Error(`ramp needs 11 shades: ${text}`);
  return cells;
}

/** Parses a CSS colour such as "oklch(0.760 0.177 59)" (lightness as a fraction). */
export function parse_css_oklch(text: string): Oklch {
  const match = /^oklch\(\s*([\d.]+)\s+([\d.]+)\s+([\d.]+)\s*\)$/.exec(text);
  if (!match) throw new Error(`bad OKLCH colour: ${text}`);
  return [round(Number(match[1]) * 100, 3), Number(match[2]), Number(match[3])];
}

/** Short number form of the style sheet: no leading zero, no trailing zeros (".177", "0", "59"). */
function short_number(value: number): string {
  const text = String(round(value, 3));
  return text.startsWith("0.") ? text.slice(1) : text;
}

export function format_oklch([l, c, h]: Oklch): string {
  return `oklch(${short_number(l)}% ${short_number(c)} ${short_number(h)})`;
}

// Profile of a generated ramp, relative to its 500 seed: lighter shades move towards LIGHTEST by
// the fractions of LIGHTER, darker shades towards DARKEST by those of DARKER; chroma scales by CHROMA.
const LIGHTEST = 97.5;
const DARKEST = 14;
const LIGHTER = [1, 0.901, 0.776, 0.606, 0.398];
const DARKER = [0.783, 0.567, 0.354, 0.163, 0];
const CHROMA = [0.229, 0.457, 0.657, 0.886, 0.96, 1, 0.96, 0.869, 0.697, 0.514, 0.331];

export function generate_ramp([l5, c5, h]: Oklch): Oklch[] {
  const lightness = [
    ...LIGHTER.map((t) => l5 + (LIGHTEST - l5) * t),
    l5,
    ...DARKER.map((s) => DARKEST + (l5 - DARKEST) * s),
  ];
  return lightness.map((l, i) => [round(l, 1), round(c5 * (CHROMA[i] ?? 1), 3), h] as const);
}

/** Signed shortest turn from hue `from` to hue `to`, in degrees. */
function hue_turn(from: number, to: number): number {
  return ((((to - from) % 360) + 540) % 360) - 180;
}

const nudge_hue = (hue: number, towards: number, share: number) =>
  round((((hue + share * hue_turn(hue, towards)) % 360) + 360) % 360, 3);

const STATUS_DEFAULT_SEEDS: Record<"success" | "warning" | "error", Oklch> = {
  success: [65, 0.175, 147],
  warning: [65, 0.154, 85],
  error: [65, 0.202, 21],
};

function seed_of(id: ThemeId, family: Exclude<Family, "primary" | "surface">): Oklch {
  const from = RAMP_FROM[id]?.[family as "secondary" | "tertiary"];
  if (from) return seed_of(from, family);
  const [, pc, ph] = parse_css_oklch(THEME_ACCENTS[id]);
  const [, sc, sh] = parse_ramp(SURFACE_RAMPS[id])[5]!;
  switch (family) {
    case "secondary":
      return [65, Math.max(0.012, round(sc * 0.6, 3)), sc > 0 ? nudge_hue(sh, ph, 0.15) : ph];
    case "tertiary":
      return [65, round(0.11 * Math.min(1, Math.max(0.25, pc / 0.15)), 3), round((ph + 153) % 360, 3)];
    default: {
      const group = STATUS_GROUP[id];
      if (group) return parse_cell(STATUS_SEEDS[group][family]);
      const [l, c, h] = STATUS_DEFAULT_SEEDS[family];
      return [l, c, nudge_hue(h, ph, 0.06)];
    }
  }
}

export function theme_ramp(id: ThemeId, family: Family): Oklch[] {
  if (family === "surface") return parse_ramp(SURFACE_RAMPS[id]);
  if (id === "illetes") return parse_ramp(ILLETES_RAMPS[family]);
  if (family === "primary") return generate_ramp(parse_css_oklch(THEME_ACCENTS[id]));
  return generate_ramp(seed_of(id, family));
}

export function contrast_dark_colour(id: ThemeId, family: Family, ramp: readonly Oklch[]): Oklch {
  if (id === "illetes") return parse_cell(ILLETES_CONTRAST_DARK[family]);
  const fixed = family === "primary" ? PRIMARY_CONTRAST_DARK[id] : undefined;
  if (fixed) return parse_cell(fixed);
  const [, c, h] = ramp[5] ?? [0, 0, 0];
  return [10, Math.min(0.04, round(c * 0.25, 3)), h];
}

// Shades 400 to 600 whose text colour is the same in every theme; the rest follow the lightness rule.
const FIXED_CONTRAST: Partial<Record<Family, Partial<Record<Shade, Contrast>>>> = {
  primary: { 600: "light" },
  success: { 400: "dark" },
  warning: { 400: "dark", 600: "light" },
  error: { 500: "light", 600: "light" },
  surface: { 400: "dark", 500: "light", 600: "light" },
};

/** Light text below this lightness (percent), dark text from it on. */
export const DARK_TEXT_FROM = 70;

export function contrast_for(id: ThemeId, family: Family, shade: Shade, lightness: number): Contrast {
  if (shade <= 300) return "dark";
  if (shade >= 700) return "light";
  const override = CONTRAST_OVERRIDES[id]?.[`${family}-${shade}`];
  if (override) return override;
  return FIXED_CONTRAST[family]?.[shade] ?? (lightness >= DARK_TEXT_FROM ? "dark" : "light");
}

export const CONTRAST_LIGHT = "oklch(99% 0 0)";

/** Every custom property of one theme, in palette order (203 entries). */
export function theme_palette(id: ThemeId): [string, string][] {
  const out: [string, string][] = [];
  for (const family of FAMILIES) {
    const ramp = theme_ramp(id, family);
    SHADES.forEach((shade, i) => out.push([`--color-${family}-${shade}`, format_oklch(ramp[i]!)]));
    out.push([`--color-${family}-contrast-dark`, format_oklch(contrast_dark_colour(id, family, ramp))]);
    out.push([`--color-${family}-contrast-light`, CONTRAST_LIGHT]);
    SHADES.forEach((shade, i) => {
      const contrast = contrast_for(id, family, shade, ramp[i]![0]);
      out.push([`--color-${family}-contrast-${shade}`, `var(--color-${family}-contrast-${contrast})`]);
    });
  }
  out.push(...typography_tokens(id));
  return out;
}
