// A DHD Core API surface end to end: the page, the real core behind the test bridge and the
// scripted DHD core (tests/peers/dhd) on loopback. Strips fill from the core's fader list; fader
// moves made on the page arrive at the scripted core as "set" messages.

import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import {
  fresh_home,
  LineProcess,
  open_browser,
  read_settings,
  start_bridge,
  wait_for_shell,
} from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const DHD_CORE = join(here, "..", "peers", "dhd", "core.js");

/** The scripted DHD core as a child process; it reports what it receives, one line each. */
class ScriptedCore extends LineProcess {
  constructor() {
    super("scripted core", process.execPath, [DHD_CORE], { timeout: 8000, stop: "stdin" });
  }

  /** The "set" messages received so far, as [path, payload]. */
  sets() {
    return this.lines.flatMap((line) => {
      const match = /^RECV \d+ (.*)$/.exec(line);
      if (!match) return [];
      const message = JSON.parse(match[1]);
      return message.method === "set" ? [[message.path, message.payload]] : [];
    });
  }
}

const FADER_0 = "/audio/mixers/0/faders/0/fader";

async function until(what, check, timeout = 8000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe("DHD Core API surface", () => {
  let home, bridge, browser, core, port, page;
  before(async () => {
    core = new ScriptedCore();
    port = (await core.wait_for(/^LISTENING (\d+)$/))[1];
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

  const status = () => page.locator("form[aria-label='Connection'] [role=status] .text");
  const strip = (n) => page.getByRole("group", { name: `Strip ${n}`, exact: true });
  const source = (n) => page.getByRole("combobox", { name: `Strip ${n}`, exact: true });

  it("adds a surface, connects it and shows the core's channels on strips", async () => {
    await page.getByRole("button", { name: "Add core" }).click();
    const tab = page.getByRole("tab", { name: "DHD Core" });
    assert.equal(await tab.getAttribute("aria-selected"), "true");
    assert.equal(await page.getByLabel("Name").inputValue(), "");
    await page.getByLabel("IP", { exact: true }).fill(`127.0.0.1:${port}`);
    await page.getByLabel("Name").fill("Studio <b>A</b>");
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await core.wait_for(/^OPEN \d+ \/api\/ws$/);
    await status()
      .filter({ hasText: `127.0.0.1:${port} · Live · 3 ch` })
      .waitFor({ timeout: 10_000 });
    await page.getByRole("tab", { name: "Studio <b>A</b>" }).waitFor();
    assert.equal(await page.locator("[role=tab] b").count(), 0);

    assert.equal(await page.locator("[data-strip]").count(), 3);
    const labels = await source(1).locator("option").allTextContents();
    assert.deepEqual(labels.slice(0, 2), ["— Fader —", "Mic 1"]);
    assert.equal(labels.length, 4);
    assert.equal(await source(1).locator("option:checked").textContent(), "Mic 1");
    assert.equal(await strip(1).getByRole("slider").getAttribute("aria-valuenow"), "-6");
    assert.equal(await strip(1).getByRole("button", { name: "On" }).getAttribute("aria-pressed"), "true");

    const saved = read_settings(home.home).coresList.find((entry) => entry.label === "Studio <b>A</b>");
    assert.deepEqual(Object.keys(saved).sort(), ["connMode", "host", "id", "label", "type"]);
    assert.match(saved.id, /^dhd-\d+$/);
    assert.equal(saved.host, `127.0.0.1:${port}`);
    assert.equal(saved.connMode, "dhd");
  });

  it("a fader moved by keyboard sends one set per key to the core", async () => {
    const fader = strip(1).getByRole("slider");
    await fader.focus();
    await page.keyboard.press("ArrowUp");
    let received = await core.wait_for(/^RECV \d+ (.*"method":"set".*)$/);
    assert.deepEqual(JSON.parse(received[1]), {
      msgID: JSON.parse(received[1]).msgID,
      method: "set",
      path: FADER_0,
      payload: -5.5,
    });
    await page.keyboard.press("Shift+ArrowUp");
    received = await core.wait_for(/^RECV \d+ (.*"method":"set".*)$/);
    assert.equal(JSON.parse(received[1]).payload, -0.5);
    // The core echoes each set as an update; the echo of the first key may land after the second
    // key, so the fader settles on the last value once both echoes are in.
    await until(
      "the fader to settle on -0.5",
      async () =>
        (await fader.getAttribute("aria-valuenow")) === "-0.5" &&
        (await strip(1).locator(".readout").textContent()) === "0 dB",
    );
  });

  it("a fader dragged to the bottom ends at −∞ and sends -160 on release", async () => {
    const cap = strip(2).locator(".cap");
    const box = await cap.boundingBox();
    const before_drag = core.sets().length;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++)
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + i * 60);
    await page.mouse.up();
    await strip(2).locator(".readout").filter({ hasText: "−∞ dB" }).waitFor();
    const sets = await until("the final set", () => {
      const now = core.sets().slice(before_drag);
      return now.at(-1)?.[1] === -160 && now;
    });
    assert.ok(sets.every(([path]) => path === "/audio/mixers/0/faders/1/fader"));
    assert.ok(sets.length <= 10, `one set per rate-limit slot at most, got ${sets.length}`);
  });

  it("ON pressed on a strip goes to the core", async () => {
    core.skip();
    await strip(2).getByRole("button", { name: "On" }).click();
    const received = await core.wait_for(/^RECV \d+ (.*"method":"set".*)$/);
    const message = JSON.parse(received[1]);
    assert.deepEqual([message.path, message.payload], ["/audio/mixers/0/faders/1/on", true]);
    assert.equal(await strip(2).getByRole("button", { name: "On" }).getAttribute("aria-pressed"), "true");
  });

  it("Shift and drag on a source list moves the strip before the one it lands on", async () => {
    const first = await source(1).locator("option:checked").textContent();
    const second = await source(2).locator("option:checked").textContent();
    const from = await source(1).boundingBox();
    const to = await strip(3).boundingBox();
    await page.keyboard.down("Shift");
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) {
      await page.mouse.move(from.x + ((to.x + 20 - from.x) * i) / 8, from.y + from.height / 2);
    }
    await page.mouse.up();
    await page.keyboard.up("Shift");
    await until(
      "the new order",
      async () => (await source(2).locator("option:checked").textContent()) === first,
    );
    assert.equal(await source(1).locator("option:checked").textContent(), second);
    const id = read_settings(home.home).coresList.find((entry) => entry.connMode === "dhd").id;
    await until("the stored order", () => read_settings(home.home).consoleBindings?.[id]?.[0] === 1);
  });

  it("the surface reconnects at the next start, and removing it disconnects and forgets it", async () => {
    await browser.close();
    browser = await open_browser();
    page = browser.page;
    await page.goto(bridge.url);
    await wait_for_shell(page);
    await core.wait_for(/^OPEN \d+ \/api\/ws$/);
    await page.getByRole("tab", { name: "Studio <b>A</b>" }).click();
    await status().filter({ hasText: "· Live · 3 ch" }).waitFor({ timeout: 10_000 });
    assert.equal(await page.getByLabel("IP", { exact: true }).inputValue(), `127.0.0.1:${port}`);

    await page.getByRole("button", { name: "Remove active tab" }).click();
    await core.wait_for(/^CLOSED \d+/);
    assert.equal(await page.getByRole("tab", { name: "Studio <b>A</b>" }).count(), 0);
    assert.equal(await page.getByRole("tab").first().getAttribute("aria-selected"), "true");
    await until("the stored list without it", () =>
      read_settings(home.home).coresList.every((entry) => entry.connMode !== "dhd"),
    );
  });
});
