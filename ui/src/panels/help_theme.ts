// Colours the program's own framed pages like the interface around them: the version history takes
// the accent, the manual its palette and scroll bars. The pages sit in an origin of their own, so
// the colours go to them as a message; pages from elsewhere are sent nothing and keep their look.

export const HELP_THEME_ID = "tv-help-theme";

/** A theme value as it may go into a style rule: colour notations only, never rule syntax. */
export function css_value(raw: string): string {
  const value = raw.trim();
  return /^[#\w\s().,%+-]*$/.test(value) ? value : "";
}

function root_property(name: string): string {
  return css_value(getComputedStyle(document.documentElement).getPropertyValue(name));
}

export function help_theme_rules(accent: string, fg: string, themed: boolean): string {
  const rules: string[] = [];
  if (fg) {
    rules.push(
      `* { scrollbar-width: thin; scrollbar-color: color-mix(in srgb, ${fg} 24%, transparent) transparent; }`,
      "::-webkit-scrollbar { width: 10px; height: 10px; }",
      "::-webkit-scrollbar-track { background: transparent; }",
      `::-webkit-scrollbar-thumb { background: color-mix(in srgb, ${fg} 22%, transparent); border-radius: 6px; border: 2px solid transparent; background-clip: padding-box; }`,
    );
    if (accent)
      rules.push(
        `::-webkit-scrollbar-thumb:hover { background: color-mix(in srgb, ${accent} 60%, transparent); background-clip: padding-box; }`,
      );
  }
  if (themed && accent)
    rules.push(
      `:root { --accent: ${accent}; --accent2: color-mix(in srgb, ${accent} 72%, #000); --tag-bg: color-mix(in srgb, ${accent} 14%, #1d1e19); --tag-text: color-mix(in srgb, ${accent} 78%, #f5f5ee); }`,
    );
  return rules.join("\n");
}

/** Sends the framed page of the program's own its palette and scroll bars (see frame_link.js). */
export function send_help_theme(frame: HTMLIFrameElement | undefined, themed: boolean): void {
  const rules = help_theme_rules(root_property("--accent"), root_property("--fg"), themed);
  if (rules) frame?.contentWindow?.postMessage({ type: "theme", rules }, "*");
}

/** The version history only takes the accent, on its root element. */
export function hand_over_accent(frame: HTMLIFrameElement | undefined): void {
  const accent = root_property("--accent");
  if (accent) frame?.contentWindow?.postMessage({ type: "theme", accent }, "*");
}
