// The MIDI MCU mode end to end: the page, the real core behind the test bridge and a real AppleMIDI
// peer (npm "rtpmidi") standing in for the workstation. The RTP-MIDI ports are fixed (5004 for the
// peer, 5100 and up for the surface), so the file runs itself again inside a private network
// namespace with only loopback, where nothing else holds them.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fresh_home, LineProcess, open_browser, start_bridge, wait_for_shell } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const NETNS_RUN = join(root, "scripts", "netns-run.sh");
const PEER = join(root, "tests", "peers", "rtpmidi", "peer.js");

/** The npm peer as a child process, spoken to in lines (see its header). */
const workstation = () => new LineProcess("peer", process.execPath, [PEER], { fatal: "fatal" });

const sysex_text = (offset, text) =>
  ["240 0 0 102 20 18", offset, ...Array.from(text, (c) => c.charCodeAt(0)), 247].join(" ");

if (!process.env.TVL_MCU_NETNS) {
  it("runs in a private network namespace", () => {
    // The inner run is a test run of its own, not a child of this one.
    const { NODE_TEST_CONTEXT: _, ...env } = process.env;
    const run = spawnSync(NETNS_RUN, [process.execPath, "--test", fileURLToPath(import.meta.url)], {
      env: { ...env, TVL_MCU_NETNS: "1" },
      encoding: "utf8",
      timeout: 170_000,
    });
    assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
    // The inner run's skips would not reach this run's count; none is allowed.
    assert.doesNotMatch(run.stdout, /^\s*ok \d+ - .* # (SKIP|TODO)\b/im, run.stdout);
  });
} else {
  describe("MIDI MCU surface", () => {
    let home, bridge, browser, peer;
    before(async () => {
      peer = workstation();
      peer.command("listen 5004 Workstation");
      await peer.wait_for("ready");
      home = await fresh_home();
      bridge = await start_bridge(home.home);
      browser = await open_browser();
    });
    after(async () => {
      await browser?.close();
      await bridge?.stop();
      await peer?.stop();
      home?.remove();
    });

    it("connects to the workstation and works as an eight-strip Mackie Control surface", async () => {
      const { page } = browser;
      await page.goto(bridge.url);
      await wait_for_shell(page);
      const bar = page.getByRole("form", { name: "Connection" });
      await bar.getByLabel("Mode").selectOption("mcu");
      await bar.getByLabel("IP:PORT").fill("127.0.0.1");
      await bar.getByRole("button", { name: "Connect", exact: true }).click();
      await bar.getByRole("status").getByText("127.0.0.1 · Live").waitFor({ timeout: 8000 });
      await peer.wait_for("synced", 6000);

      const surface = page.getByRole("group", { name: "MCU surface" });
      const strip = (n) => surface.getByRole("group", { name: `Strip ${n}`, exact: true });

      // The workstation names the strips, moves a fader and lights buttons.
      peer.command(`send ${sysex_text(0, "Kick   Snare")}`);
      await strip(1).getByText("Kick", { exact: true }).waitFor();
      await strip(2).getByText("Snare", { exact: true }).waitFor();
      peer.command("send 226 127 127");
      await page.waitForFunction(
        () =>
          document.querySelector('[data-strip="2"] [role=slider]')?.getAttribute("aria-valuenow") === "10",
      );
      peer.command("send 144 0 127");
      const rec = strip(1).getByRole("button", { name: "Rec 1" });
      await page.waitForFunction(
        () => document.querySelector('[aria-label="Rec 1"]')?.getAttribute("aria-pressed") === "true",
      );
      assert.equal(await rec.getAttribute("aria-pressed"), "true");

      // The user's click and fader move go to the workstation.
      await strip(2).getByRole("button", { name: "Mute 2" }).click();
      await peer.wait_for("midi 144 17 127");
      await peer.wait_for("midi 144 17 0");
      // Clicking did not light the button: only the workstation does.
      assert.equal(
        await strip(2).getByRole("button", { name: "Mute 2" }).getAttribute("aria-pressed"),
        "false",
      );
      await strip(4).getByRole("slider").focus();
      await page.keyboard.press("End");
      await peer.wait_for("midi 227 5 3");

      // The workstation ends the session: the surface reads Disconnected and forgets its state.
      peer.command("bye");
      await bar.getByRole("status").getByText("Disconnected").waitFor({ timeout: 5000 });
      assert.equal(
        await strip(1).getByRole("button", { name: "Rec 1" }).getAttribute("aria-pressed"),
        "false",
      );
    });

    it("takes a burst of mixed messages whole and in order", async () => {
      const { page } = browser;
      const bar = page.getByRole("form", { name: "Connection" });
      await bar.getByLabel("IP:PORT").fill("127.0.0.1");
      await bar.getByRole("button", { name: "Connect", exact: true }).click();
      await bar.getByRole("status").getByText("127.0.0.1 · Live").waitFor({ timeout: 8000 });
      await peer.wait_for("synced", 6000);

      // Every character of the eight names is written alone, first wrong and then right, between
      // fader moves, button presses and meter steps: a lost message leaves a wrong or blank
      // character, a reordered one the wrong character, the wrong fader level or the wrong light.
      const names = ["Kick", "Snare", "HiHat", "Tom 1", "Tom 2", "Bass", "Keys", "Vox"].map((name) =>
        name.padEnd(7),
      );
      const lines = [];
      names.forEach((name, strip) => {
        for (let k = 0; k < 7; k++) {
          lines.push(`send ${sysex_text(strip * 7 + k, "#")}`);
          lines.push(`send ${224 + strip} ${(k * 18) & 127} ${k * 18}`);
          lines.push(`send ${sysex_text(strip * 7 + k, name[k])}`);
          lines.push(`send 208 ${strip * 16 + k}`);
        }
        lines.push(`send ${224 + strip} 0 ${strip * 16}`);
        // Rec lights on, off, on: lit at the end on the odd strips only.
        const presses = strip % 2 === 0 ? [127, 0, 127] : [127, 0];
        for (const velocity of presses) lines.push(`send 144 ${strip} ${velocity}`);
      });
      for (const line of lines) peer.command(line);

      const expected = names.map((name, strip) => ({
        label: name.trim(),
        rec: strip % 2 === 0 ? "true" : "false",
      }));
      const shown = () =>
        page.evaluate(() =>
          [...document.querySelectorAll("[data-strip]")].map((strip) => ({
            label: strip.querySelector(".label")?.textContent?.trim(),
            slider: strip.querySelector("[role=slider]")?.getAttribute("aria-valuenow"),
            rec: strip.querySelector("[aria-label^='Rec ']")?.getAttribute("aria-pressed"),
          })),
        );
      const deadline = Date.now() + 10_000;
      let now = await shown();
      const matches = (got) =>
        got.length === 8 &&
        got.every((strip, i) => strip.label === expected[i].label && strip.rec === expected[i].rec);
      while (!matches(now) && Date.now() < deadline) {
        await new Promise((done) => setTimeout(done, 100));
        now = await shown();
      }
      assert.deepEqual(
        now.map(({ label, rec }) => ({ label, rec })),
        expected,
      );
      // The last move of each fader is the one shown: a level that rises with the strip's number.
      const levels = now.map((strip) => Number(strip.slider));
      assert.ok(
        levels.every((level, i) => i === 0 || level > levels[i - 1]),
        `fader levels ${levels.join(", ")}`,
      );
    });

    it("shows a bad port as the surface's error", async () => {
      const { page } = browser;
      const bar = page.getByRole("form", { name: "Connection" });
      await bar.getByLabel("IP:PORT").fill("127.0.0.1:65535");
      await bar.getByRole("button", { name: "Connect", exact: true }).click();
      await bar.getByRole("status").getByText("RTP-MIDI: invalid port").waitFor({ timeout: 5000 });
    });
  });
}
