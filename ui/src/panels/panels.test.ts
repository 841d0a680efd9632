import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { frame_sandbox, OWN_FRAME_SANDBOX, REMOTE_FRAME_SANDBOX } from "./frame_sandbox";
import { group_serial } from "./group_serial";
import { css_value, help_theme_rules } from "./help_theme";

const PUBLIC = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "public");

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

describe("frame sandbox", () => {
  it("never lets a frame navigate the window or open others", () => {
    for (const sandbox of [OWN_FRAME_SANDBOX, REMOTE_FRAME_SANDBOX])
      expect(sandbox).not.toMatch(/top|popups/);
  });

  it("never gives a document of the program's own its origin", () => {
    expect(OWN_FRAME_SANDBOX).not.toContain("allow-same-origin");
  });

  it.each([
    ["/manual/user_manual_en.html", OWN_FRAME_SANDBOX],
    ["/history.html", OWN_FRAME_SANDBOX],
    ["//news.example/index.html", REMOTE_FRAME_SANDBOX],
    ["https://news.example/index.html", REMOTE_FRAME_SANDBOX],
    ["tavilorne://app/history.html", REMOTE_FRAME_SANDBOX],
  ])("%s is framed with %j", (src, sandbox) => expect(frame_sandbox(src)).toBe(sandbox));

  // Each page of the program's own runs no script but the link to its panel, and none inline.
  const own_pages = [
    "history.html",
    ...readdirSync(join(PUBLIC, "manual"))
      .filter((name) => name.endsWith(".html"))
      .map((name) => join("manual", name)),
  ];
  it.each(own_pages)("%s runs only the link to its panel", (page) => {
    const head = readFileSync(join(PUBLIC, page), "utf8").split("</head>")[0]!;
    const first_tags = [...head.matchAll(/<(meta|script|link|style|base)\b[^>]*>/gi)].map((tag) => tag[0]);
    const policy = first_tags.findIndex((tag) => /http-equiv="Content-Security-Policy"/i.test(tag));
    expect(policy).toBeGreaterThanOrEqual(0);
    expect(first_tags[policy]).toContain(`content="script-src 'self' tavilorne:"`);
    expect(first_tags.slice(0, policy).every((tag) => tag.startsWith("<meta"))).toBe(true);
    expect([...head.matchAll(/<script\b[^>]*>/gi)].map((tag) => tag[0])).toEqual([
      '<script src="/frame_link.js">',
    ]);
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
