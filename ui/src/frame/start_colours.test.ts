import { describe, expect, it } from "vitest";
import { oklch_to_hex, start_colours } from "./start_colours";
import { THEME_IDS } from "./theme_data";

describe("start colours", () => {
  // Reference values: the CSS Color 4 conversion of OKLCH to sRGB, rounded per channel.
  it.each([
    [[0, 0, 0], "#000000"],
    [[100, 0, 0], "#ffffff"],
    [[62.8, 0.2577, 29.23], "#ff0000"],
    [[21.5, 0.008, 100], "#1a1a15"],
  ] as const)("oklch %j is %s", (colour, hex) => expect(oklch_to_hex(colour)).toBe(hex));

  it("give every theme the splash's card colour, surface 100 in light mode and 900 in dark", () => {
    const table = start_colours();
    expect(Object.keys(table)).toEqual([...THEME_IDS]);
    expect(table.illetes).toEqual({ light: oklch_to_hex([95.8, 0.01, 92]), dark: "#1a1a15" });
    expect(table.soller).toEqual({ light: oklch_to_hex([95.8, 0, 0]), dark: oklch_to_hex([20.5, 0, 0]) });
    for (const { light, dark } of Object.values(table)) {
      expect(light).toMatch(/^#[0-9a-f]{6}$/);
      expect(dark).toMatch(/^#[0-9a-f]{6}$/);
    }
  });
});
