// The status line of a DHD Core API surface when the scripted DHD core refuses the token: the
// WebSocket stays open, and the page must show the refusal in red, never "Live".

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { fresh_home, open_browser, start_bridge, wait_for_shell } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const DHD_CORE = join(here, "..", "peers", "dhd", "core.js");

/** The scripted core with the given settings; resolves with the child and its port. */
async function start_core(cfg) {
  const child = spawn(process.execPath, [DHD_CORE, "--cfg", JSON.stringify(cfg)], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the scripted core did not listen within 8 s")), 8000);
    lines.on("line", (line) => {
      const match = /^LISTENING (\d+)$/.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
  });
  return {
    port,
    async stop() {
      if (child.exitCode !== null) return;
      child.stdin.end();
      await once(child, "exit");
    },
  };
}

describe("DHD Core API status line", () => {
  let home, bridge, browser, core, page;
  before(async () => {
    core = await start_core({ token: "the-right-one" });
    home = await fresh_home();
    bridge = await start_bridge(home.home);
    browser = await open_browser();
    page = browser.page;
    await page.goto(bridge.url);
    await wait_for_shell(page);
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await core?.stop();
    home?.remove();
  });

  const status = () => page.locator("form[aria-label='Connection'] [role=status]");

  it("shows a refused token in red while the link stays connected", async () => {
    await page.getByRole("button", { name: "Add core" }).click();
    await page.getByLabel("IP", { exact: true }).fill(`127.0.0.1:${core.port}`);
    await page.getByLabel("Token").fill("a-wrong-one");
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await status().locator(".text").filter({ hasText: "DHD: invalid token" }).waitFor({ timeout: 10_000 });
    assert.match(await status().getAttribute("class"), /\berror\b/);
    const [text_colour, red] = await status().evaluate((line) => [
      getComputedStyle(line).color,
      getComputedStyle(line).getPropertyValue("--color-error-500").trim(),
    ]);
    const probe = await page.evaluate((colour) => {
      const span = document.createElement("span");
      span.style.color = colour;
      document.body.append(span);
      const resolved = getComputedStyle(span).color;
      span.remove();
      return resolved;
    }, red);
    assert.equal(text_colour, probe);
    assert.doesNotMatch(await status().textContent(), /Live/);
  });
});
