// The colour the splash shows in each theme and mode, as sRGB for the core: it paints the window in
// it before the page has painted (the build writes the table as start_colours.json).

import { SHADES, THEME_IDS, type Family, type Shade, type ThemeId } from "./theme_data.ts";
import { UI_TOKENS } from "./theme_css.ts";
import { theme_ramp, type Oklch } from "./theme_palette.ts";

export const START_COLOURS_DOCUMENT = "start_colours.json";

/** The token the splash's background takes. */
const SPLASH_TOKEN = "--bg-card";

export type StartColours = Record<ThemeId, { light: string; dark: string }>;

/** An in-gamut OKLCH colour as "#rrggbb" (channels clipped to the sRGB range). */
export function oklch_to_hex([lightness, chroma, hue]: Oklch): string {
  const l = lightness / 100;
  const a = chroma * Math.cos((hue * Math.PI) / 180);
  const b = chroma * Math.sin((hue * Math.PI) / 180);
  const l_ = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m_ = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s_ = (l - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const linear = [
    4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_,
    -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_,
    -0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_,
  ];
  return (
    "#" +
    linear
      .map((x) => {
        const clipped = Math.min(1, Math.max(0, x));
        const encoded = clipped <= 0.0031308 ? 12.92 * clipped : 1.055 * clipped ** (1 / 2.4) - 0.055;
        return Math.round(encoded * 255)
          .toString(16)
          .padStart(2, "0");
      })
      .join("")
  );
}

/** The palette shade behind a token value such as "var(--color-surface-100)". */
function palette_shade(value: string): [Family, Shade] {
  const match = /^var\(--color-([a-z]+)-(\d+)\)$/.exec(value);
  if (!match) throw new Error(`not a palette shade: ${value}`);
  return [match[1] as Family, Number(match[2]) as Shade];
}

export function start_colours(): StartColours {
  const token = UI_TOKENS.find(([name]) => name === SPLASH_TOKEN);
  if (!token) throw new Error(`no ${SPLASH_TOKEN} token`);
  const colour = (id: ThemeId, value: string) => {
    const [family, shade] = palette_shade(value);
    return oklch_to_hex(theme_ramp(id, family)[SHADES.indexOf(shade)]!);
  };
  return Object.fromEntries(
    THEME_IDS.map((id) => [id, { light: colour(id, token[1]), dark: colour(id, token[2]) }]),
  ) as StartColours;
}
