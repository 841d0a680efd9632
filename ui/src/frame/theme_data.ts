// The seventeen themes as data: what each theme fixes (accent, surface ramp, typography) and the
// seeds from which its other colour ramps are generated (theme_palette.ts).

export const THEME_IDS = [
  "alaro",
  "alcudia",
  "andratx",
  "banyalbufar",
  "bedinat",
  "cabrera",
  "capdepera",
  "deia",
  "dragonera",
  "formentor",
  "fornalutx",
  "illetes",
  "manacor",
  "palmanova",
  "sineu",
  "soller",
  "valdemossa",
] as const;

export type ThemeId = (typeof THEME_IDS)[number];
export const DEFAULT_THEME: ThemeId = "illetes";

export function is_theme_id(value: unknown): value is ThemeId {
  return typeof value === "string" && (THEME_IDS as readonly string[]).includes(value);
}

/** The picker's label: the id with its first character upper-cased. */
export function theme_label(id: string): string {
  return id.charAt(0).toUpperCase() + id.slice(1);
}

/** Swatch colours; each is the theme's primary 500 shade. */
export const THEME_ACCENTS: Readonly<Record<ThemeId, string>> = {
  alaro: "oklch(0.735 0.100 65)",
  alcudia: "oklch(0.744 0.163 172)",
  andratx: "oklch(0.530 0.258 274)",
  banyalbufar: "oklch(0.650 0.195 255)",
  bedinat: "oklch(0.59 0.20 231)",
  cabrera: "oklch(0.715 0.143 215.221)",
  capdepera: "oklch(0.623 0.214 259)",
  deia: "oklch(0.618 0.191 281)",
  dragonera: "oklch(0.656 0.241 354.308)",
  formentor: "oklch(0.554 0.046 257.417)",
  fornalutx: "oklch(0.585 0.270 27)",
  illetes: "oklch(0.760 0.177 59)",
  manacor: "oklch(0.622 0.086 153)",
  palmanova: "oklch(0.610 0.240 262)",
  sineu: "oklch(0.520 0.230 272)",
  soller: "oklch(0.585 0.233 277.117)",
  valdemossa: "oklch(0.553 0.013 58.071)",
};

export const FAMILIES = [
  "primary",
  "secondary",
  "tertiary",
  "success",
  "warning",
  "error",
  "surface",
] as const;
export type Family = (typeof FAMILIES)[number];
export const SHADES = [50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 950] as const;
export type Shade = (typeof SHADES)[number];

/** An eleven-shade ramp, 50 to 950: cells "lightness% chroma hue" joined by " / ". */
type RampText = string;

const ANDRATX_SURFACE: RampText =
  "99% .004 252 / 95.8% .008 253 / 88.3% .012 253 / 80.8% .015 253 / 77.8% .02 255 / 57.7% .028 255 / 54.7% .045 253 / 40.4% .042 254 / 29.8% .035 255 / 22% .03 258 / 14.2% .022 260";
const DRAGONERA_SURFACE: RampText =
  "99% .003 247.858 / 95.8% .007 247.896 / 88.3% .013 255.508 / 80.8% .022 252.894 / 77.7% .04 256.788 / 55.4% .046 257.417 / 44.6% .043 257.281 / 40.4% .044 257 / 28.6% .041 260.031 / 20.8% .042 265.755 / 12.9% .042 264.695";

export const SURFACE_RAMPS: Readonly<Record<ThemeId, RampText>> = {
  alaro:
    "99% .005 261 / 95.8% .01 261 / 88.3% .016 261 / 80.8% .026 261 / 77.4% .054 261 / 49.5% .078 260 / 43% .1 259 / 37.6% .092 260 / 25.5% .07 263 / 16.3% .048 264 / 8.5% .038 265",
  alcudia:
    "99% .008 258 / 95.5% .01 258 / 88% .012 258 / 80.5% .038 258 / 77.2% .048 258 / 44% .055 258 / 42% .05 258 / 40.4% .042 258 / 24.1% .058 258 / 16.3% .048 257 / 8.5% .038 257",
  andratx: ANDRATX_SURFACE,
  banyalbufar: ANDRATX_SURFACE,
  bedinat:
    "99% .004 250 / 94% .008 252 / 86.5% .012 254 / 79.7% .02 256 / 77.2% .03 260 / 50% .045 265 / 45% .04 262 / 40.4% .042 260 / 24.1% .025 260 / 16.3% .018 265 / 8.5% .012 268",
  cabrera:
    "99% 0 0 / 95.8% .001 286.375 / 88.3% .004 286.32 / 80.8% .006 286.286 / 77.8% .015 286.067 / 55.2% .016 285.938 / 44.2% .017 285.786 / 40.4% .013 286 / 28.8% .006 286.618 / 21% .006 285.885 / 13.2% .005 285.823",
  capdepera:
    "99% .003 247 / 95.8% .007 247 / 88.3% .013 255 / 80.8% .022 264 / 77.4% .04 256 / 55.4% .046 257 / 44.6% .043 257 / 40.4% .042 259 / 25.6% .044 262 / 17.8% .042 263 / 10% .04 263",
  deia: "99% .002 247 / 95.8% .004 247 / 88.3% .006 253 / 80.8% .013 252 / 77.5% .018 256 / 52.7% .019 260 / 42.1% .018 262 / 40.4% .016 264 / 26.1% .013 266 / 18.3% .01 270 / 9.1% .006 272",
  dragonera: DRAGONERA_SURFACE,
  formentor: DRAGONERA_SURFACE,
  fornalutx:
    "99% .005 260 / 95.8% .006 262 / 88.3% .012 262 / 80.8% .028 265 / 77.1% .038 267 / 49.5% .052 268 / 45% .038 266 / 40.4% .042 265 / 22.1% .028 265 / 14.3% .025 265 / 6.5% .008 265",
  illetes:
    "99% .006 90 / 95.8% .01 92 / 88.3% .013 93 / 80.8% .016 95 / 77.8% .017 97 / 57.3% .015 98 / 49% .013 100 / 40.4% .012 100 / 30.5% .01 100 / 21.5% .008 100 / 13.4% .005 100",
  manacor:
    "99% .006 90 / 95.8% .009 90 / 88.3% .013 90 / 80.8% .015 90 / 77.9% .018 88 / 58.6% .02 88 / 56.6% .022 86 / 40.4% .024 85 / 30.5% .02 85 / 22% .016 87 / 14.2% .012 90",
  palmanova:
    "99% .003 263 / 95.8% .005 263 / 88.3% .008 264 / 80.8% .012 264 / 77.4% .018 264 / 55.5% .022 264 / 44% .024 264 / 40.4% .024 264 / 26.5% .022 264 / 16.5% .018 262 / 8.7% .015 261",
  sineu: ANDRATX_SURFACE,
  soller:
    "99% 0 0 / 95.8% 0 0 / 88.3% 0 0 / 80.8% 0 0 / 77.8% 0 0 / 55.6% 0 0 / 43.9% 0 0 / 40.4% 0 0 / 28.3% 0 0 / 20.5% 0 0 / 12.7% 0 0",
  valdemossa:
    "99% .001 106.423 / 95.8% .002 106.424 / 88% .004 48.717 / 80.6% .006 56.366 / 78.1% .011 56.259 / 53.5% .013 58.071 / 44.2% .011 73.639 / 40.4% .01 68 / 31% .009 56.259 / 22.8% .006 56.043 / 14.8% .004 49.25",
};

/** The default theme's whole colour set; the other themes generate theirs from seeds. */
export const ILLETES_RAMPS: Readonly<Record<Exclude<Family, "surface">, RampText>> = {
  primary:
    "97.8% .022 73 / 95.2% .055 71 / 91.2% .1 68 / 86.6% .14 64 / 81.8% .165 61 / 76% .177 59 / 68% .175 55 / 57% .162 50 / 45% .14 45 / 32.5% .105 40 / 22.5% .072 38",
  secondary:
    "97.9% .005 90 / 96.2% .008 93 / 92.9% .012 95 / 88.2% .016 96 / 77.5% .018 97 / 65% .015 97 / 53% .013 97 / 42% .01 97 / 31.2% .008 97 / 22% .006 97 / 13.8% .004 97",
  tertiary:
    "97% .02 212 / 94% .045 212 / 90% .075 212 / 84% .1 212 / 76% .108 212 / 65% .11 212 / 54% .108 212 / 43% .095 212 / 32% .075 212 / 22.2% .055 212 / 14% .035 212",
  success:
    "97.2% .04 147 / 94% .08 147 / 90% .115 147 / 84.5% .155 147 / 77.8% .168 147 / 65% .175 147 / 54% .168 147 / 43% .152 147 / 32.2% .122 147 / 22.5% .09 147 / 14.2% .058 147",
  warning:
    "97.5% .04 85 / 95.2% .075 85 / 92% .105 85 / 87.5% .13 85 / 79% .15 85 / 65% .154 85 / 53% .142 85 / 42% .125 85 / 31.5% .095 85 / 22% .068 85 / 14% .044 85",
  error:
    "97.2% .03 21 / 94% .06 21 / 89.5% .1 21 / 83.5% .15 21 / 75.5% .185 21 / 65% .202 21 / 54.5% .2 21 / 44% .185 21 / 33.5% .155 21 / 23.5% .11 21 / 15% .072 21",
};

export const ILLETES_CONTRAST_DARK: Readonly<Record<Family, string>> = {
  primary: "10% .04 59",
  secondary: "10% .008 97",
  tertiary: "10% .04 212",
  success: "10% .04 147",
  warning: "10% .04 85",
  error: "10% .05 21",
  surface: "10% .008 100",
};

/** The primary contrast-dark colours that the themes with dark text on the accent fix. */
export const PRIMARY_CONTRAST_DARK: Partial<Record<ThemeId, string>> = {
  alaro: "10% .02 65",
  alcudia: "10% .04 172",
  cabrera: "10% .04 225",
  illetes: "10% .04 59",
};

/**
 * Status ramps (success, warning, error) shared by several themes are generated from one seed set;
 * a theme missing here derives its own from the default theme's status colours (theme_palette.ts).
 */
export const STATUS_SEEDS = {
  andratx: { success: "64% .18 150", warning: "68% .16 80", error: "63% .22 25" },
  cabrera: { success: "72% .19 150", warning: "79% .17 75", error: "64% .21 24" },
} as const;

export const STATUS_GROUP: Partial<Record<ThemeId, keyof typeof STATUS_SEEDS>> = {
  andratx: "andratx",
  banyalbufar: "andratx",
  cabrera: "cabrera",
  dragonera: "cabrera",
  formentor: "cabrera",
  palmanova: "cabrera",
  soller: "cabrera",
  valdemossa: "cabrera",
};

/** Themes that take a ramp from another theme instead of deriving their own. */
export const RAMP_FROM: Partial<Record<ThemeId, Partial<Record<"secondary" | "tertiary", ThemeId>>>> = {
  banyalbufar: { secondary: "andratx" },
  sineu: { tertiary: "banyalbufar" },
};

/** Text-on-shade choices that differ from the lightness rule. */
export const CONTRAST_OVERRIDES: Partial<
  Record<ThemeId, Partial<Record<`${Family}-${Shade}`, "dark" | "light">>>
> = {
  valdemossa: { "warning-500": "light" },
};
