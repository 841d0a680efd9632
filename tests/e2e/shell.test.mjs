// The page's frame against the real core behind the test bridge.

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import {
  fresh_home,
  open_browser,
  read_settings,
  settings_path,
  start_bridge,
  wait_for_shell,
} from "./harness.mjs";

/**
 * Counts the save_settings commands that carry the preferences (theme, mode, language) which the
 * page sends over the bridge socket. The surface list and the console's bindings are saved at a
 * first start too; those saves carry no preference.
 */
function count_saves(page) {
  const counter = { saves: 0 };
  page.on("websocket", (socket) => {
    socket.on("framesent", ({ payload }) => {
      const text = String(payload);
      if (text.includes('"cmd":"save_settings"') && text.includes('"theme":')) counter.saves++;
    });
  });
  return counter;
}

const root_attributes = (page) =>
  page.evaluate(() => {
    const root = document.documentElement;
    return { theme: root.dataset.theme, mode: root.dataset.mode, lang: root.lang };
  });

describe("clean start", () => {
  let home, bridge, browser;
  before(async () => {
    home = await fresh_home();
    bridge = await start_bridge(home.home);
    browser = await open_browser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    home?.remove();
  });

  it("shows illetes in dark mode, English and the version, and saves no preference", async () => {
    const { page } = browser;
    const counter = count_saves(page);
    await page.goto(bridge.url);
    await wait_for_shell(page);
    assert.deepEqual(await root_attributes(page), { theme: "illetes", mode: "dark", lang: "en" });
    const language = page.locator("#surface-topbar button[title='Language']");
    assert.equal((await language.locator(".trig-val").textContent()).trim(), "English");
    await page.getByText("Version 35.1016").waitFor({ timeout: 5000 });
    assert.equal(await page.getByRole("button", { name: "Toggle light/dark" }).count(), 1);
    await page.waitForTimeout(600);
    assert.equal(counter.saves, 0);
  });
});

describe("preferences", () => {
  let home, bridge;
  before(async () => {
    home = await fresh_home();
    bridge = await start_bridge(home.home);
  });
  after(async () => {
    await bridge?.stop();
    home?.remove();
  });

  it("theme, mode and language picked in the top bar are saved once they settle and survive a restart", async () => {
    const browser = await open_browser();
    try {
      const { page } = browser;
      const counter = count_saves(page);
      await page.goto(bridge.url);
      await wait_for_shell(page);

      await page.locator("#surface-topbar .trigger[aria-haspopup='listbox']").first().click();
      await page.getByRole("option", { name: "Soller" }).click();
      await page.getByRole("button", { name: "Toggle light/dark" }).click();
      await page.locator("#surface-topbar button[title='Language']").click();
      await page.getByRole("option", { name: "Nederlands" }).click();

      // Every label of the bar follows at once.
      await page.getByRole("button", { name: "Licht/donker wisselen" }).waitFor({ timeout: 2000 });
      assert.deepEqual(await root_attributes(page), { theme: "soller", mode: "light", lang: "nl" });

      const saved_preferences = () => {
        if (!existsSync(settings_path(home.home))) return null;
        const saved = read_settings(home.home);
        return [saved.theme, saved.mode, saved.lang].join(" ");
      };
      const deadline = Date.now() + 5000;
      while (saved_preferences() !== "soller light nl" && Date.now() < deadline) {
        await page.waitForTimeout(50);
      }
      assert.equal(saved_preferences(), "soller light nl");
      // Picks within 400 ms of each other fold into one save (a slow machine may space them wider,
      // never more than one save a pick), and no save follows the one with the final values.
      const settled = counter.saves;
      await page.waitForTimeout(800);
      assert.equal(counter.saves, settled);
      assert.ok(settled >= 1 && settled <= 3, `${settled} saves`);
    } finally {
      await browser.close();
    }

    await bridge.stop();
    bridge = await start_bridge(home.home);
    const again = await open_browser();
    try {
      const { page } = again;
      await page.goto(bridge.url);
      await wait_for_shell(page);
      assert.deepEqual(await root_attributes(page), { theme: "soller", mode: "light", lang: "nl" });
      const language = page.locator("#surface-topbar button[title='Taal']");
      assert.equal((await language.locator(".trig-val").textContent()).trim(), "Nederlands");
      assert.equal(await page.evaluate(() => localStorage.getItem("tvl.theme")), "soller");
    } finally {
      await again.close();
    }
  });
});

describe("page behaviour", () => {
  let home, bridge, browser;
  before(async () => {
    home = await fresh_home();
    bridge = await start_bridge(home.home);
    browser = await open_browser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    home?.remove();
  });

  it("the splash goes 0, 15, 75, 100 with the news page unreachable, then the shell shows", async () => {
    const { page } = browser;
    await page.addInitScript(() => {
      window.__progress = [];
      new MutationObserver(() => {
        const fill = document.querySelector(".splash .fill");
        const width = fill?.style.width;
        if (width && window.__progress.at(-1) !== width) window.__progress.push(width);
      }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["style"] });
    });
    await page.goto(bridge.url);
    await wait_for_shell(page);
    const progress = await page.evaluate(() => window.__progress);
    assert.deepEqual(progress, ["0%", "15%", "75%", "100%"]);
  });

  it("a right click never opens the context menu, during the splash or later", async () => {
    const { page } = browser;
    await page.addInitScript(() => {
      window.__menus = [];
      window.addEventListener("contextmenu", (event) => window.__menus.push(event.defaultPrevented));
    });
    await page.goto(bridge.url);
    await page.locator(".splash").waitFor();
    await page.mouse.click(640, 400, { button: "right" });
    await wait_for_shell(page);
    await page.mouse.click(640, 400, { button: "right" });
    await page.locator("#surface-topbar .title").click({ button: "right" });
    assert.deepEqual(await page.evaluate(() => window.__menus), [true, true, true]);
  });

  it("Check for Update asks the core and, with nothing newer offered, toasts success as text", async () => {
    const { page } = browser;
    await page.goto(bridge.url);
    await wait_for_shell(page);
    await page.getByRole("button", { name: "Check for Update" }).click();
    const toast = page.locator(".toaster .toast");
    await toast.waitFor({ timeout: 10_000 });
    assert.deepEqual(
      await toast.evaluate((el) => [...el.classList].filter((name) => !name.startsWith("svelte-"))),
      ["toast", "success"],
    );
    assert.equal((await toast.textContent()).trim(), "You are up to date");
    assert.equal(await page.locator(".toaster").getAttribute("aria-live"), "polite");
    await page.getByRole("button", { name: "Check for Update" }).waitFor();
  });

  it("a mousedown outside the top bar closes an open list; one on its title does not", async () => {
    const { page } = browser;
    await page.goto(bridge.url);
    await wait_for_shell(page);
    const theme_trigger = page.locator("#surface-topbar .trigger[aria-haspopup='listbox']").first();
    await theme_trigger.click();
    await page.locator("#surface-topbar .title").click();
    assert.equal(await page.getByRole("listbox").count(), 1);
    await page.locator("#surface-topbar button[title='Language']").click();
    assert.equal(await theme_trigger.getAttribute("aria-expanded"), "false");
    await page.keyboard.press("Escape");
    assert.equal(await page.getByRole("listbox").count(), 1);
    await page.mouse.click(640, 500);
    assert.equal(await page.getByRole("listbox").count(), 0);
  });
});
