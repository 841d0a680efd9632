// The build leaves exactly the twenty documents that the core embeds, and the page's head in order.
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { afterAll, describe, expect, it } from "vitest";

const out = mkdtempSync(join(tmpdir(), "tvl-ui-build-"));
afterAll(() => rmSync(out, { recursive: true, force: true }));

function files(dir: string, prefix = ""): string[] {
  return readdirSync(dir).flatMap((name) =>
    statSync(join(dir, name)).isDirectory()
      ? files(join(dir, name), `${prefix}${name}/`)
      : [`${prefix}${name}`],
  );
}

describe("npm run build", () => {
  it("writes the page with its script and style sheet, the chunk behind the splash with its styles, two fonts, the thirteen public documents (the manual's shared style sheet among them) and the start colours", async () => {
    await build({ root: process.cwd(), logLevel: "silent", build: { outDir: out, emptyOutDir: true } });
    const names = files(out)
      .map((name) => name.replace(/-[\w-]{8}\.(js|css|woff2)$/, "-#.$1"))
      .sort();
    const langs = ["de", "en", "es", "fr", "it", "nl", "pt"];
    expect(names).toEqual(
      [
        "assets/index-#.css",
        "assets/features-#.css",
        "assets/features-#.js",
        "assets/index-#.js",
        "assets/inter-latin-wght-italic-#.woff2",
        "assets/inter-latin-wght-normal-#.woff2",
        "favicon.svg",
        "frame_link.js",
        "history.html",
        "index.html",
        "manual/manual.css",
        ...langs.map((code) => `manual/user_manual_${code}.html`),
        "sorvendale.svg",
        "start_colours.json",
        "tavilorne.svg",
      ].sort(),
    );
    const page = readFileSync(join(out, "index.html"), "utf8");
    const at = (text: string) => page.indexOf(text);
    expect(page).toMatch(/<html lang="en" data-theme="illetes" data-mode="dark">/);
    expect(at('localStorage.getItem("tvl.theme")')).toBeLessThan(at('addEventListener("contextmenu"'));
    expect(at("-webkit-user-drag:none")).toBeGreaterThan(0);
    expect(at("</style>")).toBeLessThan(at('<script type="module"'));
    expect(at('<script type="module"')).toBeLessThan(at("</head>"));
    expect(page).toMatch(/<body>\s*<div id="app"><\/div>\s*<\/body>/);
  }, 60_000);
});
