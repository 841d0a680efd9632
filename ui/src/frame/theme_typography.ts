// The 35 typographic and shape tokens of every theme palette, in palette order.

import type { ThemeId } from "./theme_data.ts";

const SANS_TAIL = `ui-sans-serif, system-ui, "Segoe UI", Roboto, sans-serif`;
const INTER_SHORT = `"Inter", ui-sans-serif, system-ui, sans-serif`;
const INTER_FULL = `"Inter", ${SANS_TAIL}`;

const surface = (shade: number) => `var(--color-surface-${shade})`;
const primary = (shade: number) => `var(--color-primary-${shade})`;

/** Picks the value of the first list that names the theme, else the fallback. */
function pick(
  id: ThemeId,
  lists: readonly (readonly [string, readonly ThemeId[]])[],
  fallback: string,
): string {
  for (const [value, themes] of lists) if (themes.includes(id)) return value;
  return fallback;
}

const FOUR_WARM: readonly ThemeId[] = ["illetes", "andratx", "banyalbufar", "sineu"];
const BOLD_SIX: readonly ThemeId[] = [
  "cabrera",
  "dragonera",
  "formentor",
  "palmanova",
  "soller",
  "valdemossa",
];

export function typography_tokens(id: ThemeId): [string, string][] {
  return [
    ["--spacing", ".25rem"],
    ["--text-scaling", "1.067"],
    [
      "--base-font-color",
      pick(
        id,
        [
          [surface(700), FOUR_WARM],
          [surface(800), ["alcudia", "capdepera", "deia"]],
          [surface(400), ["fornalutx"]],
        ],
        surface(900),
      ),
    ],
    [
      "--base-font-color-dark",
      pick(
        id,
        [
          [
            surface(100),
            ["cabrera", "capdepera", "dragonera", "formentor", "palmanova", "soller", "valdemossa"],
          ],
          [surface(400), ["fornalutx"]],
        ],
        surface(200),
      ),
    ],
    ["--base-font-family", pick(id, [[INTER_SHORT, ["deia"]]], INTER_FULL)],
    ["--base-font-size", "inherit"],
    ["--base-line-height", "inherit"],
    ["--base-font-weight", "normal"],
    ["--base-font-style", "normal"],
    ["--base-letter-spacing", "0em"],
    ["--heading-font-color", surface(900)],
    ["--heading-font-color-dark", pick(id, [[surface(50), ["capdepera"]]], "oklch(100% 0 0)")],
    [
      "--heading-font-family",
      pick(
        id,
        [
          [`"dhd-font", ${INTER_SHORT}`, ["illetes"]],
          [`"Inter Tight", ${INTER_SHORT}`, ["palmanova"]],
          [INTER_SHORT, ["deia"]],
        ],
        INTER_FULL,
      ),
    ],
    [
      "--heading-font-weight",
      pick(
        id,
        [
          ["400", ["illetes"]],
          ["700", ["fornalutx"]],
          ["bold", BOLD_SIX],
        ],
        "600",
      ),
    ],
    ["--heading-font-style", "normal"],
    ["--heading-letter-spacing", "0em"],
    [
      "--anchor-font-color",
      pick(
        id,
        [
          [primary(500), ["illetes", "bedinat", "fornalutx", "alaro"]],
          [primary(700), ["cabrera", "dragonera", "formentor", "valdemossa"]],
        ],
        primary(600),
      ),
    ],
    ["--anchor-font-color-dark", pick(id, [["var(--color-secondary-400)", ["valdemossa"]]], primary(400))],
    ["--anchor-font-family", "inherit"],
    ["--anchor-font-size", "inherit"],
    ["--anchor-line-height", "inherit"],
    [
      "--anchor-font-weight",
      pick(
        id,
        [["500", ["alcudia", "andratx", "banyalbufar", "capdepera", "deia", "fornalutx", "sineu"]]],
        "inherit",
      ),
    ],
    ["--anchor-font-style", "inherit"],
    ["--anchor-letter-spacing", "inherit"],
    ["--anchor-text-decoration", "none"],
    ["--anchor-text-decoration-hover", "underline"],
    ["--anchor-text-decoration-active", "none"],
    ["--anchor-text-decoration-focus", "none"],
    ["--radius-base", ".375rem"],
    ["--radius-container", ".5rem"],
    ["--default-border-width", "1px"],
    ["--default-divide-width", "1px"],
    ["--default-ring-width", "1px"],
    ["--body-background-color", pick(id, [[surface(100), FOUR_WARM]], surface(50))],
    ["--body-background-color-dark", pick(id, [[surface(900), FOUR_WARM]], surface(950))],
  ];
}
