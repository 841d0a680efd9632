// Colours the program's own framed pages like the interface around them: the version history takes
// the accent, the manual its palette and scroll bars. Pages from another origin cannot be reached
// and keep their own look.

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

/** The framed document when this page may touch it, else nothing. */
function framed_document(frame: HTMLIFrameElement | undefined): Document | null {
  try {
    return frame?.contentDocument ?? null;
  } catch {
    return null;
  }
}

/** Writes (or rewrites) the one theme style element of the framed page. */
export function apply_help_theme(frame: HTMLIFrameElement | undefined, themed: boolean): void {
  const doc = framed_document(frame);
  if (!doc?.head) return;
  const text = help_theme_rules(root_property("--accent"), root_property("--fg"), themed);
  if (!text) return;
  let style = doc.getElementById(HELP_THEME_ID);
  if (!style) {
    style = doc.createElement("style");
    style.id = HELP_THEME_ID;
    doc.head.appendChild(style);
  }
  style.textContent = text;
}

/** The version history only takes the accent, on its root element. */
export function hand_over_accent(frame: HTMLIFrameElement | undefined): void {
  const root = framed_document(frame)?.documentElement;
  const accent = root_property("--accent");
  if (root && accent) root.style.setProperty("--accent", accent);
}
