import { describe, expect, it } from "vitest";
import { frame_sandbox, OWN_PAGE_SANDBOX, REMOTE_PAGE_SANDBOX } from "./frame_sandbox";
import { group_serial } from "./group_serial";
import { css_value, help_theme_rules } from "./help_theme";

describe("group_serial", () => {
  it.each([
    ["", ""],
    ["SUR", "SUR"],
    ["SURF", "SURF"],
    ["SURF0", "SURF-0"],
    ["SURF0123456789abcdef01234567", "SURF-0123-4567-89ab-cdef-0123-4567"],
    ["SURF0123456789abcdef0123456", "SURF-0123-4567-89ab-cdef-0123-456"],
  ])("%j -> %j", (serial, shown) => expect(group_serial(serial)).toBe(shown));
});

describe("frame_sandbox", () => {
  const app = "tavilorne://app/index.html";
  const bridge = "http://127.0.0.1:4100/?bridge=abc";
  it.each([
    ["the embedded manual", "/manual/user_manual_nl.html", app, OWN_PAGE_SANDBOX],
    ["the embedded history over the test bridge", "/history.html", bridge, OWN_PAGE_SANDBOX],
    ["the maker's news page", "https://www.sorvendale.ch/news/index.html", app, REMOTE_PAGE_SANDBOX],
    [
      "a page on another port of the same host",
      "http://127.0.0.1:4200/news/index.html",
      bridge,
      REMOTE_PAGE_SANDBOX,
    ],
    ["an address that does not parse", "http://[::1", bridge, OWN_PAGE_SANDBOX],
  ])("%s", (_name, src, page, sandbox) => expect(frame_sandbox(src, page)).toBe(sandbox));

  it("never lets a frame navigate the window or open others", () => {
    for (const sandbox of [OWN_PAGE_SANDBOX, REMOTE_PAGE_SANDBOX]) expect(sandbox).not.toMatch(/top|popups/);
  });
});

describe("help theme", () => {
  it.each([
    ["  #e07800 ", "#e07800"],
    ["oklch(0.76 0.177 59)", "oklch(0.76 0.177 59)"],
    ["red; } body { display: none", ""],
    ["url(javascript:x)", ""],
    ["</style><script>", ""],
  ])("css_value(%j) = %j", (raw, value) => expect(css_value(raw)).toBe(value));

  it("scroll bars from the foreground, the page palette only for a themed page with an accent", () => {
    const all = help_theme_rules("#e07800", "#fafafa", true);
    expect(all).toContain("scrollbar-color: color-mix(in srgb, #fafafa 24%, transparent) transparent;");
    expect(all).toContain("::-webkit-scrollbar { width: 10px; height: 10px; }");
    expect(all).toContain("background: color-mix(in srgb, #fafafa 22%, transparent); border-radius: 6px;");
    expect(all).toContain("::-webkit-scrollbar-thumb:hover { background: color-mix(in srgb, #e07800 60%");
    expect(all).toContain("--accent2: color-mix(in srgb, #e07800 72%, #000);");
    expect(all).toContain("--tag-bg: color-mix(in srgb, #e07800 14%, #1d1e19);");
    expect(all).toContain("--tag-text: color-mix(in srgb, #e07800 78%, #f5f5ee);");
    expect(help_theme_rules("#e07800", "#fafafa", false)).not.toContain(":root");
    expect(help_theme_rules("", "#fafafa", true)).not.toMatch(/:root|:hover/);
    expect(help_theme_rules("#e07800", "", true)).not.toContain("scrollbar");
    expect(help_theme_rules("", "", true)).toBe("");
    expect(help_theme_rules("#e07800", "", false)).toBe("");
  });
});
