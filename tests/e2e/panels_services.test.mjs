// The update hand-over and the feedback mail from the page, against the real core behind the test
// bridge and the services' loopback test servers: HTTPS (tests/peers/services/https_server.py) and
// SMTP with implicit TLS (smtp_server.py, needs python3-aiosmtpd), with a throw-away test PKI.
// The mail test needs the private D-Bus session with gnome-keyring of scripts/test-env.sh.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import {
  fresh_home,
  open_browser,
  screenshot,
  start_bridge,
  VERSION_FILE,
  wait_for_shell,
} from "./harness.mjs";

const PEERS = join(dirname(fileURLToPath(import.meta.url)), "..", "peers", "services");
const PYTHON = process.env.SERVICES_PYTHON ?? "/usr/bin/python3";

async function until(check, what, ms = 15_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** A scratch folder with the test PKI (ca.pem, server.pem, ...); removed by `remove`. */
function scratch_with_certs() {
  const dir = mkdtempSync(join(tmpdir(), "tvl-e2e-services-"));
  mkdirSync(join(dir, "certs"));
  execFileSync(join(PEERS, "make_certs.sh"), [join(dir, "certs")]);
  return {
    dir,
    ca: join(dir, "certs", "ca.pem"),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

/** Starts one of the Python peers; it writes its ports as JSON and ends when its standard input closes. */
async function start_peer(script, args, ports_file) {
  const child = spawn(PYTHON, [join(PEERS, script), "--ports", ports_file, "--lifetime", "120", ...args], {
    stdio: ["pipe", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const ports = await until(() => {
    if (child.exitCode !== null) throw new Error(`${script} ended: ${stderr}`);
    return existsSync(ports_file) && JSON.parse(readFileSync(ports_file, "utf8"));
  }, `${script} to listen`);
  return {
    ports,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once("exit", resolve);
        child.stdin.end();
      }),
  };
}

async function dead_url() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return `http://127.0.0.1:${port}`;
}

describe("update check from the bottom bar", () => {
  it("says so when the update server cannot be reached, instead of up to date", async () => {
    const home = await fresh_home({ update_server: await dead_url() });
    const bridge = await start_bridge(home.home);
    const browser = await open_browser();
    try {
      const { page } = browser;
      await page.goto(bridge.url);
      await wait_for_shell(page);
      assert.equal(await page.locator(".toaster .toast").count(), 0, "the silent check stays silent");
      await page.getByRole("button", { name: "Check for Update" }).click();
      const toast = page.locator(".toaster .toast");
      await toast.waitFor({ timeout: 10_000 });
      assert.equal((await toast.textContent()).trim(), "The update server could not be reached.");
      assert.match(await toast.getAttribute("class"), /\berror\b/);
      await page.getByRole("button", { name: "Check for Update" }).waitFor();
    } finally {
      await browser.close();
      await bridge.stop();
      home.remove();
    }
  });

  it("an offered newer version over HTTPS is downloaded, verified and handed over, then the core exits 0", async () => {
    const scratch = scratch_with_certs();
    const root = join(scratch.dir, "www");
    mkdirSync(join(root, "updates", "surface"), { recursive: true });
    const image = Buffer.from("installer image of Tavilorne Surface 35.1101\n".repeat(2000));
    writeFileSync(join(root, "updates", "surface", "Tavilorne_Surface_35.1101.dmg"), image);
    const https = await start_peer(
      "https_server.py",
      ["--certs", join(scratch.dir, "certs"), "--root", root],
      join(scratch.dir, "https.json"),
    );
    const base = `https://127.0.0.1:${https.ports.https}`;
    const digest = createHash("sha256").update(image).digest("hex");
    writeFileSync(
      join(root, VERSION_FILE),
      `35.1101\n${base}/updates/surface/Tavilorne_Surface_35.1101.dmg\n${digest}\n`,
    );

    // The system opener, as the core finds it in PATH: it keeps a copy of what it was handed.
    const bin = join(scratch.dir, "bin");
    mkdirSync(bin);
    const record = join(scratch.dir, "opened");
    writeFileSync(
      join(bin, "xdg-open"),
      `#!/bin/sh\ncp "$1" "${record}.image"\nprintf '%s\\n' "$1" > "${record}"\n`,
    );
    chmodSync(join(bin, "xdg-open"), 0o755);

    const home = await fresh_home({ update_server: base });
    const bridge = await start_bridge(home.home, {
      env: {
        PATH: `${bin}:${process.env.PATH}`,
        SSL_CERT_FILE: scratch.ca,
        TMPDIR: join(home.home, "tmp"),
      },
    });
    mkdirSync(join(home.home, "tmp"));
    const browser = await open_browser();
    try {
      const { page } = browser;
      await page.goto(bridge.url);
      await wait_for_shell(page);
      const offer = page.getByRole("button", { name: "Update available" });
      await offer.waitFor({ timeout: 10_000 });
      assert.equal(await offer.getAttribute("title"), "35.1016 → 35.1101");
      assert.equal(await page.locator(".toaster .toast").count(), 0, "the silent check downloads nothing");
      await offer.click();
      assert.equal(await bridge.exited, 0);
      const opened = (
        await until(() => existsSync(record) && readFileSync(record, "utf8"), "the opener")
      ).trim();
      assert.match(opened, /Tavilorne_Surface_35\.1101\.dmg$/);
      assert.ok(opened.startsWith(join(home.home, "tmp")), opened);
      assert.ok(readFileSync(`${record}.image`).equals(image));
    } finally {
      await browser.close();
      await bridge.stop();
      await https.stop();
      home.remove();
      scratch.remove();
    }
  });
});

describe("feedback form", () => {
  const user = "surface-test@127.0.0.1";
  let scratch, smtp, home, bridge, browser;
  const skip =
    !process.env.DBUS_SESSION_BUS_ADDRESS &&
    "needs the D-Bus session with gnome-keyring of scripts/test-env.sh";

  before(async () => {
    if (skip) return;
    scratch = scratch_with_certs();
    mkdirSync(join(scratch.dir, "out"));
    const password = `pw-${process.pid}-${Date.now()}`;
    smtp = await start_peer(
      "smtp_server.py",
      [
        "--certs",
        join(scratch.dir, "certs"),
        "--out",
        join(scratch.dir, "out"),
        "--user",
        user,
        "--password",
        password,
      ],
      join(scratch.dir, "smtp.json"),
    );
    // The account's password, where the core looks for it: the credential store.
    execFileSync(
      "secret-tool",
      [
        "store",
        "--label=Tavilorne Surface e2e mail",
        "xdg:schema",
        "ch.sorvendale.tavilorne.surface",
        "kind",
        "mail-password",
        "account",
        user,
      ],
      { input: password },
    );
    home = await fresh_home({
      mail_server: "127.0.0.1",
      mail_port: smtp.ports.both,
      mail_account: user,
      feedback_address: "feedback@127.0.0.1",
    });
    bridge = await start_bridge(home.home, {
      env: { SSL_CERT_FILE: scratch.ca },
    });
    browser = await open_browser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await smtp?.stop();
    home?.remove();
    scratch?.remove();
    if (!skip) execFileSync("secret-tool", ["clear", "kind", "mail-password", "account", user]);
  });

  it("sends a mail that the SMTP server receives, then empties itself", { skip }, async () => {
    const { page } = browser;
    await page.goto(bridge.url);
    await wait_for_shell(page);
    await page.locator("#surface-topbar button[aria-haspopup='menu']").click();
    await page.getByRole("menuitem", { name: "Feedback" }).click();
    const drawer = page.getByRole("dialog", { name: "Feedback" });
    await drawer.getByLabel("First / Last Name").fill("Ana Presenter");
    await drawer.getByLabel("Company").fill("Radio Loopback");
    await drawer.getByLabel("E-Mail").fill("a@b");
    await drawer.getByRole("textbox", { name: "Message" }).click();
    await page.keyboard.type("Fader 3 sticks at -12 dB.");
    await drawer.getByRole("button", { name: "Send" }).click();
    await drawer.getByText("Please enter a valid e-mail address.").waitFor();
    await drawer.getByLabel("E-Mail").fill("ana@radio.example");
    await drawer.getByLabel("Subject").selectOption("bug");
    await screenshot(page, "feedback");
    await drawer.getByRole("button", { name: "Send" }).click();
    await drawer.getByText("Message sent!").waitFor({ timeout: 20_000 });

    const out = join(scratch.dir, "out");
    const mail = JSON.parse(
      readFileSync(
        join(out, await until(() => readdirSync(out).find((name) => name.endsWith(".json")), "the mail")),
        "utf8",
      ),
    );
    assert.equal(mail.login, user);
    assert.equal(mail.headers.Subject, "Tavilorne Surface: Report a bug");
    assert.match(mail.headers["Reply-To"], /ana@radio\.example/);
    assert.match(mail.headers.From, /Ana Presenter, Radio Loopback/);
    const html = mail.parts.find((part) => part.contentType === "text/html");
    assert.match(Buffer.from(html.dataB64, "base64").toString("utf8"), /Fader 3 sticks at -12 dB\./);
    assert.equal(mail.parts.at(-1).filename, "settings.json");

    // The form empties itself a while after the success; the fields and the notice go together.
    const name = drawer.getByLabel("First / Last Name");
    await until(async () => (await name.inputValue()) === "", "the form to empty itself", 10_000);
    assert.equal(await drawer.getByText("Message sent!").count(), 0);
  });
});
