// The drawers' focus trap and Escape handling, on a fixture page served by the UI's dev server.

import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { open_browser } from "./harness.mjs";

const UI = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "ui");
const { createServer } = await import(
  pathToFileURL(join(UI, "node_modules", "vite", "dist", "node", "index.js")).href
);

const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

describe("focus trap in a drawer", () => {
  let server, browser, page, url;
  before(async () => {
    server = await createServer({
      root: UI,
      configFile: join(UI, "vite.config.ts"),
      logLevel: "error",
      server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false },
    });
    await server.listen();
    const { port } = server.httpServer.address();
    url = `http://127.0.0.1:${port}/fixtures/focus-trap/index.html`;
    browser = await open_browser();
    page = browser.page;
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  beforeEach(async () => {
    await page.goto(url);
    await page.locator("#opener").click();
    await page.getByRole("dialog", { name: "First panel" }).waitFor();
  });

  it("opens on the first focusable element and Tab cycles past what cannot take focus", async () => {
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Close");
    const seen = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press("Tab");
      seen.push(await focused(page));
    }
    assert.deepEqual(seen, ["name", "next", "send", "BUTTON"]);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Close");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(page), "send");
  });

  it("with focus on the panel itself Tab goes to the first element and Shift+Tab to the last", async () => {
    await page.getByRole("dialog").focus();
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(page), "send");
    await page.getByRole("dialog").focus();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Close");
  });

  it("a key press whose code is Tab counts as Tab whatever its key text, as WebKitGTK sends Shift+Tab", async () => {
    const press = (key, code, shiftKey) =>
      page.evaluate(
        ([key, code, shiftKey]) =>
          document.activeElement.dispatchEvent(
            new KeyboardEvent("keydown", { key, code, shiftKey, bubbles: true, cancelable: true }),
          ),
        [key, code, shiftKey],
      );
    const label = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
    assert.equal(await label(), "Close");
    await press("Unidentified", "Tab", true);
    assert.equal(await focused(page), "send");
    await press("Unidentified", "Tab", false);
    assert.equal(await label(), "Close");
    await press("Unidentified", "KeyQ", true);
    assert.equal(await label(), "Close", "another key without a text moves nothing");
  });

  it("focus moved outside comes back to the panel's first element", async () => {
    await page.evaluate(() => document.getElementById("opener").focus());
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Close");
  });

  it("Escape closes the drawer and gives focus back to the opener", async () => {
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    assert.equal(await focused(page), "opener");
  });

  it("an Escape that an earlier handler consumed leaves the drawer open", async () => {
    await page.evaluate(() => document.getElementById("consume").click());
    await page.getByRole("dialog").focus();
    await page.keyboard.press("Escape");
    await page.waitForTimeout(300);
    assert.equal(await page.getByRole("dialog").count(), 1);
  });

  it("a drawer that hands over to another passes the return target on", async () => {
    await page.locator("#next").click();
    await page.getByRole("dialog", { name: "Second panel" }).waitFor();
    await page.getByRole("dialog", { name: "First panel" }).waitFor({ state: "detached" });
    assert.equal(await focused(page), "done");
    await page.keyboard.press("Tab");
    assert.equal(
      await page.evaluate(() => document.activeElement?.closest("[role=dialog]")?.ariaLabel),
      "Second panel",
    );
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    assert.equal(await focused(page), "opener");
  });

  it("a click on the overlay closes the drawer", async () => {
    await page.mouse.click(100, 400);
    await page.getByRole("dialog").waitFor({ state: "detached" });
  });
});
