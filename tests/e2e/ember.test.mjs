// The Ember+ mode end to end: the page, the real core behind the test bridge and node-emberplus
// serving a Lawo console on loopback.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { fresh_home, LineProcess, open_browser, start_bridge, wait_for_shell } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const PROVIDER = join(here, "..", "peers", "emberplus", "provider.js");

/** A Lawo channel as node-emberplus serves it: fader in 1/100 dB, ON and PFL, and its MF keys. */
function lawo_channel(name, fader) {
  const key = (id) => ({
    identifier: id,
    children: [{ identifier: "key", type: "boolean", value: false, access: "readWrite" }],
  });
  return {
    identifier: name,
    children: [
      {
        identifier: "fader",
        type: "integer",
        value: fader,
        minimum: -10000,
        maximum: 1000,
        access: "readWrite",
      },
      { identifier: "channel_on", type: "boolean", value: false, access: "readWrite" },
      { identifier: "pfl1", type: "boolean", value: false, access: "readWrite" },
      { identifier: "mfkeys", children: [key("MF3"), key("MF4")] },
    ],
  };
}

const TREE = [
  {
    identifier: "Ruby",
    children: [
      {
        identifier: "identity",
        children: [
          { identifier: "company", value: "Lawo GmbH", access: "readWrite" },
          { identifier: "product", value: "Ruby", access: "readWrite" },
          { identifier: "version", value: "4.2", access: "readWrite" },
        ],
      },
      {
        identifier: "channels",
        children: [lawo_channel("Mic 1", -2000), lawo_channel("Guest", -1000), lawo_channel("Music", 0)],
      },
    ],
  },
];

/** node-emberplus as a child process, spoken to in lines (see the provider's header). */
const provider_process = (tree_file) =>
  new LineProcess("provider", process.execPath, [PROVIDER, "--tree", tree_file]);

describe("Ember+ surface", () => {
  let home, bridge, browser, provider, folder, address;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "tvl-e2e-ember-"));
    const tree_file = join(folder, "console.json");
    writeFileSync(tree_file, JSON.stringify(TREE));
    provider = provider_process(tree_file);
    address = `127.0.0.1:${(await provider.wait_for("LISTENING ", 10_000)).slice("LISTENING ".length)}`;
    home = await fresh_home();
    bridge = await start_bridge(home.home);
    browser = await open_browser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await provider?.stop();
    home?.remove();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("shows the console live with its channel names and follows it both ways", async () => {
    const { page } = browser;
    await page.goto(bridge.url);
    await wait_for_shell(page);
    const bar = page.getByRole("form", { name: "Connection" });
    await bar.getByLabel("Mode").selectOption("ember");
    await bar.getByLabel("IP", { exact: true }).fill(address);
    await bar.getByRole("button", { name: "Connect", exact: true }).click();
    await bar.getByRole("status").getByText(`${address} · Live · 3 ch`).waitFor({ timeout: 15_000 });

    const strip = (n) => page.getByRole("group", { name: `Strip ${n}`, exact: true });
    const source = (n) => strip(n).getByRole("combobox", { name: `Strip ${n}` });
    const chosen = (n) => source(n).evaluate((select) => select.selectedOptions[0]?.textContent ?? "");
    assert.deepEqual([await chosen(1), await chosen(2), await chosen(3)], ["Mic 1", "Guest", "Music"]);
    const options = await source(1).locator("option").allTextContents();
    assert.deepEqual(options.slice(1), ["Mic 1", "Guest", "Music"]);
    // Ember+ consoles have no meters.
    assert.equal(await strip(1).locator(".meter").count(), 0);
    const level = (n) => strip(n).getByRole("slider").getAttribute("aria-valuenow");
    assert.equal(await level(2), "-10");

    // A change made at the console shows on its strip.
    provider.command("set 0.1.1.0 -550");
    await page.waitForFunction(
      () =>
        document.querySelector('[data-strip="1"] [role=slider]')?.getAttribute("aria-valuenow") === "-5.5",
      undefined,
      { timeout: 5000 },
    );

    // ON on the page is a press of the channel's MF3 key on a Lawo; the console's report lights it.
    await strip(1).getByRole("button", { name: "On" }).click();
    await provider.wait_for("CHANGE 0.1.0.3.0.0 true");
    await provider.wait_for("CHANGE 0.1.0.3.0.0 false");
    await page.waitForFunction(
      () => document.querySelector('[data-strip="0"] .on-button')?.getAttribute("aria-pressed") === "true",
      undefined,
      { timeout: 5000 },
    );

    // Disconnect: the status goes, the strips keep their names.
    await bar.getByRole("button", { name: "Disconnect" }).click();
    await bar.getByRole("status").getByText("Disconnected").waitFor({ timeout: 5000 });
    await provider.wait_for("DISCONNECT ");
    assert.equal(await chosen(1), "Mic 1");
  });
});
