// About with its three pages, the user manual and the news viewer, against the real core behind
// the test bridge. TAVILORNE_SCREENSHOT_DIR, when set, receives screenshots of the panels.

import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import {
  fresh_home,
  listen_on_loopback,
  open_browser,
  screenshot,
  start_bridge,
  wait_for_shell,
} from "./harness.mjs";

/** Opens an entry of the top bar's main menu by its (translated) name. */
async function open_menu_entry(page, name) {
  await page.locator("#surface-topbar button[aria-haspopup='menu']").click();
  await page.getByRole("menuitem", { name }).click();
}

/** Picks a language or theme in the top bar even while a modal viewer covers it, as a script would. */
async function pick_in_topbar(page, trigger, option) {
  await page.locator(trigger).dispatchEvent("click");
  await page.getByRole("option", { name: option }).dispatchEvent("click");
}

const accent = (page) =>
  page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--accent").trim());

async function session(services) {
  const home = await fresh_home(services);
  const bridge = await start_bridge(home.home);
  const browser = await open_browser();
  return {
    home,
    bridge,
    browser,
    page: browser.page,
    async close() {
      await browser.close();
      await bridge.stop();
      home.remove();
    },
  };
}

describe("About and its pages", () => {
  let s;
  before(async () => (s = await session()));
  after(async () => s?.close());

  it("shows the version and the grouped serial; the version opens the history, Escape returns to About", async () => {
    const { page } = s;
    await page.goto(s.bridge.url);
    await wait_for_shell(page);
    await open_menu_entry(page, "About");
    const about = page.getByRole("dialog", { name: "About Tavilorne Surface" });
    await about.waitFor();
    await about.getByRole("button", { name: "35.1016" }).waitFor();
    assert.match(await about.textContent(), /Version\s*35\.1016/);
    const serial = about.locator(".serial");
    await serial.waitFor({ timeout: 10_000 });
    assert.match((await serial.textContent()).trim(), /^SURF-[0-9a-f]{4}(-[0-9a-f]{4}){5}$/);
    assert.equal(await about.getByRole("img", { name: "tavilorne" }).count(), 1);
    assert.equal(await about.locator("img.partner-sv[alt='Sorvendale AG']").count(), 1);
    await page.waitForTimeout(300);
    await screenshot(page, "about");

    await about.getByRole("button", { name: "35.1016" }).click();
    const history = page.getByRole("dialog", { name: "Version History" });
    await history.waitFor();
    await about.waitFor({ state: "detached" });
    const frame = page.frameLocator("iframe[title='Version History']");
    await frame.locator(".entry .ver").first().waitFor();
    assert.equal((await frame.locator(".entry .ver").first().textContent()).trim(), "35.1016");
    assert.equal(await frame.locator(".entry").count(), 11);
    const handed = () =>
      frame.locator("html").evaluate((root) => root.style.getPropertyValue("--accent").trim());
    assert.equal(await handed(), await accent(page));

    await pick_in_topbar(page, "#surface-topbar .trigger[aria-haspopup='listbox'] >> nth=0", "Soller");
    // The history sits in an origin of its own: its accent is read inside the frame.
    for (let tries = 0; (await handed()) !== (await accent(page)); tries++) {
      assert.ok(tries < 50, "the history never took the new accent");
      await page.waitForTimeout(100);
    }

    await page.keyboard.press("Escape");
    await about.waitFor();
    await history.waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await about.waitFor({ state: "detached" });
    assert.equal(
      await page.evaluate(() => document.activeElement?.getAttribute("aria-haspopup")),
      "menu",
      "focus returns to the menu button",
    );
  });

  it("Escape after a click in the history text closes it, unless the history's page consumed it", async () => {
    const { page } = s;
    await page.goto(s.bridge.url);
    await wait_for_shell(page);
    await open_menu_entry(page, "About");
    const about = page.getByRole("dialog", { name: "About Tavilorne Surface" });
    await about.getByRole("button", { name: "35.1016" }).click();
    const history = page.getByRole("dialog", { name: "Version History" });
    await page.frameLocator("iframe[title='Version History']").locator(".entry li").first().dblclick();
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), "IFRAME");

    await page
      .frameLocator("iframe[title='Version History']")
      .locator("html")
      .evaluate(() =>
        document.addEventListener("keydown", (event) => event.preventDefault(), { capture: true, once: true }),
      );
    await page.keyboard.press("Escape");
    await page.waitForTimeout(300);
    assert.equal(await history.count(), 1, "a consumed Escape leaves the history open");

    await page.keyboard.press("Escape");
    await about.waitFor();
    await history.waitFor({ state: "detached" });
    assert.equal(
      await page.evaluate(() => document.activeElement?.closest("[role=dialog]")?.ariaLabel),
      "About Tavilorne Surface",
    );
    await page.keyboard.press("Escape");
    await about.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-haspopup")), "menu");
  });

  it("credits and the agreement read as pages of About; the agreement follows the language", async () => {
    const { page } = s;
    await page.goto(s.bridge.url);
    await wait_for_shell(page);
    await open_menu_entry(page, "About");
    const about = page.getByRole("dialog", { name: "About Tavilorne Surface" });
    await about.getByRole("button", { name: "Credits" }).click();
    const credits = page.getByRole("dialog", { name: "Third-Party Licenses" });
    await credits.getByRole("heading", { name: "Inter" }).waitFor();
    await credits.getByRole("button", { name: "Close" }).click();
    await about.waitFor();

    await about.getByRole("button", { name: "EULA" }).click();
    const eula = page.getByRole("dialog", { name: "EULA" });
    await eula.getByRole("heading", { name: "6. NETWORK CONNECTION" }).waitFor();
    assert.equal(await eula.getByRole("heading").count(), 12);
    await pick_in_topbar(page, "#surface-topbar button[title='Language']", "Deutsch");
    await eula.getByRole("heading", { name: "6. NETZWERKVERBINDUNG" }).waitFor();
    await page.locator(".overlay:not([inert])").click({ position: { x: 20, y: 300 } });
    await page.getByRole("dialog", { name: "Über Tavilorne Surface" }).waitFor();
    await page.waitForFunction(() => document.querySelectorAll(".overlay").length === 1);
  });
});

describe("user manual", () => {
  let s;
  before(async () => (s = await session()));
  after(async () => s?.close());

  it("in Dutch shows user_manual_nl.html, follows a language switch and the theme", async () => {
    const { page } = s;
    await page.addInitScript(() => localStorage.setItem("tvl.lang", "nl"));
    await page.goto(s.bridge.url);
    await wait_for_shell(page);
    await open_menu_entry(page, "Gebruikershandleiding");
    const viewer = page.getByRole("dialog", { name: "Gebruikershandleiding" });
    await viewer.waitFor();
    const iframe = viewer.locator("iframe");
    assert.equal(await iframe.getAttribute("src"), "/manual/user_manual_nl.html");
    assert.equal(await iframe.getAttribute("sandbox"), "allow-scripts");
    const manual = page.frameLocator("iframe[title='Gebruikershandleiding']");
    await manual.locator("html[lang='nl']").waitFor();
    const anchors = await manual.locator("main h2[id]").evaluateAll((hs) => hs.map((h) => h.id));
    assert.deepEqual(anchors, [
      "overview",
      "interface",
      "modes",
      "setup",
      "console",
      "mcu",
      "desktop",
      "multi",
      "news",
      "feedback",
      "configuration",
      "settings",
      "updates",
      "troubleshooting",
    ]);
    const theme_text = () =>
      manual.locator("#tv-help-theme").evaluateAll((styles) => styles.map((style) => style.textContent));
    await manual.locator("#tv-help-theme").waitFor({ state: "attached" });
    assert.match(
      (await theme_text())[0],
      new RegExp(`--accent: ${(await accent(page)).replace(/[().]/g, "\\$&")};`),
    );
    await page.waitForTimeout(300);
    await screenshot(page, "manual");

    const before_change = (await theme_text())[0];
    await pick_in_topbar(page, "#surface-topbar .trigger[aria-haspopup='listbox'] >> nth=0", "Soller");
    for (let tries = 0; (await theme_text())[0] === before_change; tries++) {
      assert.ok(tries < 50, "the manual never took the new theme");
      await page.waitForTimeout(100);
    }
    assert.equal((await theme_text()).length, 1, "one style element, its text replaced");

    await pick_in_topbar(page, "#surface-topbar button[title='Taal']", "Français");
    const viewer_fr = page.getByRole("dialog", {
      name: "Manuel d’utilisation",
    });
    await viewer_fr.waitFor();
    assert.equal(await viewer_fr.locator("iframe").getAttribute("src"), "/manual/user_manual_fr.html");
    await page.frameLocator("iframe").locator("html[lang='fr']").waitFor();

    await page.mouse.click(640, 400);
    assert.equal(await viewer_fr.count(), 1, "a click inside the page keeps the viewer");
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), "IFRAME");
    await page.keyboard.press("Escape");
    await viewer_fr.waitFor({ state: "detached" });

    await open_menu_entry(page, "Manuel d’utilisation");
    await viewer_fr.locator("iframe").waitFor();
    await page.mouse.click(6, 400);
    await viewer_fr.waitFor({ state: "detached" });
  });
});

describe("news viewer", () => {
  it("with the news page unreachable shows the notice", async () => {
    const s = await session();
    try {
      const { page } = s;
      await page.goto(s.bridge.url);
      await wait_for_shell(page);
      await open_menu_entry(page, "News");
      const viewer = page.getByRole("dialog", { name: "News" });
      await viewer.getByText("No Internet connection.").waitFor();
      assert.equal(await viewer.locator("iframe").count(), 0);
      await page.keyboard.press("Escape");
      await viewer.waitFor({ state: "detached" });
    } finally {
      await s.close();
    }
  });

  it("frames a reachable page that can neither reach this window nor navigate it", async () => {
    const requests = [];
    const news = createServer((request, response) => {
      requests.push(request.url);
      response.setHeader("Content-Type", "text/html; charset=utf-8");
      response.end(`<!doctype html><title>News</title><body><h1>Station news</h1><script>
        const out = [];
        try { out.push("parent:" + typeof parent.document.title); } catch { out.push("parent:blocked"); }
        try { out.push("bridge:" + typeof parent.__TAVILORNE__); } catch { out.push("bridge:blocked"); }
        const popup = window.open("/popup");
        out.push("popup:" + (popup ? "opened" : "blocked"));
        try { top.location.href = "/escaped"; out.push("top:tried"); } catch { out.push("top:blocked"); }
        document.body.dataset.result = out.join(" ");
      </script></body>`);
    });
    const web_server = await listen_on_loopback(news);
    const s = await session({ web_server });
    try {
      const { page } = s;
      await page.goto(s.bridge.url);
      await wait_for_shell(page);
      const app_url = page.url();
      await open_menu_entry(page, "News");
      const viewer = page.getByRole("dialog", { name: "News" });
      const iframe = viewer.locator("iframe[title='News']");
      await iframe.waitFor();
      assert.equal(await iframe.getAttribute("src"), `${web_server}/news/index.html`);
      assert.equal(await iframe.getAttribute("sandbox"), "allow-scripts allow-same-origin");
      const body = page.frameLocator("iframe[title='News']").locator("body[data-result]");
      await body.waitFor();
      assert.equal(
        await body.getAttribute("data-result"),
        "parent:blocked bridge:blocked popup:blocked top:blocked",
      );
      await page.waitForTimeout(500);
      assert.equal(page.url(), app_url);
      assert.deepEqual(
        requests.filter((url) => url !== "/news/index.html"),
        [],
      );
      assert.equal(s.browser.context.pages().length, 1);
    } finally {
      await s.close();
      news.close();
    }
  });
});
