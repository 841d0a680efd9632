// The Desktop mode end to end: the page, the real core behind the test bridge and the PulseAudio
// server of scripts/test-env.sh (null sinks PGM_Out at 48 kHz and PFL_Out at 44.1 kHz, sine sources
// Sine_A and Sine_B). What the core reports is read from the bridge socket's "desktop:event" frames.
// TAVILORNE_SCREENSHOT_DIR, when set, receives screenshots of the surface and the drawer.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import {
  fresh_home,
  open_browser,
  read_settings,
  screenshot,
  start_bridge,
  wait_for_shell,
} from "./harness.mjs";

const skip = !process.env.PULSE_SERVER && "needs the PulseAudio server of scripts/test-env.sh";

/** Everything the core says on "desktop:event" and every command the page sends, in order. */
function watch_bridge(page) {
  const seen = { events: [], commands: [] };
  page.on("websocket", (socket) => {
    socket.on("framereceived", ({ payload }) => {
      const frame = JSON.parse(String(payload));
      for (const [name, event] of frame.events ?? []) {
        if (name === "desktop:event") seen.events.push(JSON.parse(event));
      }
    });
    socket.on("framesent", ({ payload }) => {
      const frame = JSON.parse(String(payload));
      if (typeof frame.cmd === "string" && frame.cmd.startsWith("desktop_")) seen.commands.push(frame);
    });
  });
  return seen;
}

/** The first state from index `from` on that `test` accepts, within `timeout` ms. */
async function state_where(seen, from, test, timeout = 10_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const found = seen.events.slice(from).find((e) => e.type === "state" && test(e));
    if (found) return found;
    if (Date.now() > deadline) {
      const states = seen.events.filter((e) => e.type === "state").slice(-3);
      throw new Error(`no such state within ${timeout} ms; last: ${JSON.stringify(states)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const channel = (state, label) => state.faders?.find((f) => f.label === label);

function pactl(...args) {
  return execFileSync("pactl", args, { encoding: "utf8" }).trim();
}

async function open_configuration(page, tab = "Audio") {
  await page.locator("#surface-topbar button[aria-haspopup='menu']").click();
  await page.getByRole("menuitem", { name: "Configuration" }).click();
  const drawer = page.getByRole("dialog", { name: "Configuration" });
  await drawer.waitFor();
  await drawer.getByRole("tab", { name: tab }).click();
  return drawer;
}

async function close_configuration(page) {
  await page.keyboard.press("Escape");
  await page.getByRole("dialog", { name: "Configuration" }).waitFor({ state: "detached" });
}

describe("Desktop surface", { skip }, () => {
  let home, bridge, browser, seen;
  const strip = (n) => browser.page.getByRole("group", { name: `Strip ${n}`, exact: true });
  const status = () => browser.page.getByRole("form", { name: "Connection" }).getByRole("status");

  before(async () => {
    home = await fresh_home();
    bridge = await start_bridge(home.home);
    browser = await open_browser();
    seen = watch_bridge(browser.page);
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    home?.remove();
  });

  it("connects at start with one strip per input and the Master, and live meters", async () => {
    const { page } = browser;
    await page.goto(bridge.url);
    await wait_for_shell(page);
    await status().getByText("PGM_Out · 48 kHz · PFL — · 2 ch").waitFor({ timeout: 15_000 });
    assert.equal(await page.getByRole("tab", { name: "Desktop" }).count(), 1);
    assert.equal(await page.locator("[data-strip]").count(), 3);
    const labels = await strip(1).getByRole("combobox").locator("option").allTextContents();
    assert.deepEqual(labels, ["— Fader —", "Sine_A", "Sine_B", "Master"]);
    const chosen = (n) =>
      strip(n)
        .getByRole("combobox")
        .evaluate((s) => s.selectedOptions[0].textContent);
    assert.deepEqual([await chosen(1), await chosen(2), await chosen(3)], ["Sine_A", "Sine_B", "Master"]);

    // The sines light the input meters; the Master stays dark while nothing is ON.
    await page.waitForFunction(
      () => ["0", "1"].every((i) => document.querySelectorAll(`[data-strip="${i}"] .seg.lit`).length > 0),
      undefined,
      { timeout: 10_000 },
    );
    assert.equal(await strip(3).locator(".seg.lit").count(), 0);
    const levels = seen.events.filter((e) => e.type === "levels").at(-1).levels;
    assert.equal(levels.length, 3);
    assert.ok(levels[0][0] > -40 && levels[1][0] > -40, JSON.stringify(levels));
    assert.deepEqual(read_settings(home.home).coresList, [
      {
        id: "desktop-1",
        type: "dhd",
        label: "Desktop",
        connMode: "desktop",
        host: "",
      },
    ]);
    await screenshot(page, "desktop-surface");

    const drawer = await open_configuration(page, "System");
    const segments = drawer.getByRole("radio", { name: "Segments" });
    assert.equal(await segments.getAttribute("aria-checked"), "true");
    await page.waitForTimeout(300);
    await screenshot(page, "configuration-system");
    await close_configuration(page);
  });

  it("a PFL device and PGM on PFL reach the core and show in the drawer", async () => {
    const { page } = browser;
    const drawer = await open_configuration(page);
    const pfl = drawer.getByLabel("PFL output");
    await pfl.locator("option", { hasText: "PFL_Out · 44.1 kHz" }).waitFor({ state: "attached" });
    const disabled = await pfl.locator("option[disabled]").allTextContents();
    assert.deepEqual(disabled, ["PGM_Out · 48 kHz · PGM"]);

    let from = seen.events.length;
    await pfl.selectOption("PFL_Out");
    const routed = await state_where(seen, from, (s) => s.connected && s.pfl.route === "device");
    assert.deepEqual([routed.pfl.name, routed.pfl.rate], ["PFL_Out", 44100]);
    await drawer.getByText("PFL_Out · 44.1 kHz · 2 ch").waitFor();

    from = seen.events.length;
    await drawer.getByRole("switch", { name: "PGM on PFL" }).check();
    await state_where(seen, from, (s) => s.connected && s.pfl.pgmOnPfl === true);
    await drawer.getByRole("note").getByText("use headphones", { exact: false }).waitFor();
    assert.equal(seen.commands.filter((c) => c.cmd === "desktop_connect").length, 1);
    await page.waitForTimeout(300);
    await screenshot(page, "configuration-audio");
    await close_configuration(page);
    await status().getByText("PGM_Out · 48 kHz · PFL PFL_Out · 2 ch").waitFor();
  });

  it("a new block size restarts the mixer with it", async () => {
    const { page } = browser;
    const drawer = await open_configuration(page);
    const from = seen.events.length;
    const sent = seen.commands.length;
    await drawer.getByLabel("Block size").selectOption({ label: "960 frames · 20 ms" });
    const running = await state_where(seen, from, (s) => s.connected && s.output.block === 960);
    assert.equal(running.pfl.pgmOnPfl, true);
    assert.ok(seen.events.slice(from).some((e) => e.type === "state" && e.scanning === true));
    const commands = seen.commands.slice(sent).map((c) => c.cmd);
    assert.deepEqual(commands.slice(0, 2), ["desktop_disconnect", "desktop_connect"]);
    assert.equal(seen.commands.at(-1).args.bufferFrames, 960);
    await drawer.getByText("960 frames · 20 ms", { exact: true }).last().waitFor();
    await close_configuration(page);
  });

  it("a PGM device that goes away stops the mixer with its text; another choice starts it again", async () => {
    const { page } = browser;
    const module = pactl(
      "load-module",
      "module-null-sink",
      "sink_name=e2e_lost_pgm",
      "rate=48000",
      "sink_properties=device.description=E2E_Lost_PGM",
    );
    try {
      const drawer = await open_configuration(page);
      await drawer.getByRole("button", { name: "Refresh device list" }).click();
      const pgm = drawer.getByLabel("PGM output");
      await pgm.locator("option", { hasText: "E2E_Lost_PGM" }).waitFor({ state: "attached" });
      let from = seen.events.length;
      await pgm.selectOption("E2E_Lost_PGM");
      await state_where(seen, from, (s) => s.connected && s.output.name === "E2E_Lost_PGM");

      from = seen.events.length;
      pactl("unload-module", module);
      await state_where(seen, from, (s) => !s.connected && s.error === "output-lost");
      const lost = "The audio output device is no longer available.";
      await drawer.getByText(lost).waitFor();
      await close_configuration(page);
      await status().getByText(lost).waitFor();
      // Strips go idle but keep their channels.
      assert.equal(await strip(1).getByRole("slider").getAttribute("aria-valuetext"), "−∞ dB");

      const again = await open_configuration(page);
      from = seen.events.length;
      await again.getByLabel("PGM output").selectOption("");
      await state_where(seen, from, (s) => s.connected && s.output.name === "PGM_Out");
      await close_configuration(page);
    } finally {
      if (
        pactl("list", "short", "modules")
          .split("\n")
          .some((line) => line.startsWith(`${module}\t`))
      ) {
        pactl("unload-module", module);
      }
    }
  });

  it("a fader at -12 dB and ON come back after a restart", async () => {
    const { page } = browser;
    const fader = strip(1).getByRole("slider");
    await fader.dblclick();
    await fader.focus();
    for (let i = 0; i < 400 && Number(await fader.getAttribute("aria-valuenow")) > -12; i++) {
      await page.keyboard.press("ArrowDown");
    }
    assert.equal(await fader.getAttribute("aria-valuenow"), "-12");
    await strip(1).getByRole("button", { name: "On" }).click();
    const mix = () => read_settings(home.home).desktopMix?.["in:Sine_A"];
    for (let i = 0; i < 100 && JSON.stringify(mix()) !== '{"fader":-12,"on":true}'; i++) {
      await page.waitForTimeout(50);
    }
    assert.deepEqual(mix(), { fader: -12, on: true });
    const ids = read_settings(home.home).desktopIds;

    await bridge.stop();
    bridge = await start_bridge(home.home);
    const from = seen.events.length;
    await page.goto(bridge.url);
    await wait_for_shell(page);
    await status().getByText("PGM_Out · 48 kHz", { exact: false }).waitFor({ timeout: 15_000 });
    // The strip takes the restored mix when the core's first state arrives, not with the status.
    const on = strip(1).getByRole("button", { name: "On" });
    const shown = async () => [await fader.getAttribute("aria-valuenow"), await on.getAttribute("aria-pressed")];
    for (let i = 0; i < 200 && JSON.stringify(await shown()) !== '["-12","true"]'; i++) {
      await page.waitForTimeout(50);
    }
    assert.deepEqual(await shown(), ["-12", "true"]);

    // Any output change makes the core report its whole state: the restored mix is in it.
    const drawer = await open_configuration(page);
    await drawer.getByRole("switch", { name: "PGM on PFL" }).uncheck();
    const restored = await state_where(seen, from, (s) => s.connected && s.pfl.pgmOnPfl === false);
    assert.deepEqual([channel(restored, "Sine_A").fader, channel(restored, "Sine_A").on], [-12, true]);
    assert.deepEqual([restored.pfl.name, restored.output.block], ["PFL_Out", 960]);
    assert.deepEqual(read_settings(home.home).desktopIds, ids);
    await close_configuration(page);
  });
});
