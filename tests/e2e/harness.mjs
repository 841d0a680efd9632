// Shared pieces of the browser tests: the test bridge executable in a fresh home folder, Debian's
// chromium driven by playwright-core with a fresh profile (no browser is downloaded), the test
// peers as child processes that speak in lines, and screenshots on request.

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as create_http_server } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-quic",
  "--no-first-run",
];

export function bridge_executable() {
  const exe = process.env.TAVILORNE_TEST_BRIDGE;
  if (!exe) throw new Error("TAVILORNE_TEST_BRIDGE names no test bridge executable");
  return exe;
}

export function data_dir(home) {
  return join(home, "Library", "Application Support", "Sorvendale", "Tavilorne", "Surface");
}

export function settings_path(home) {
  return join(data_dir(home), "settings.json");
}

/** A loopback port that nothing listens on: every request to it is refused at once. */
async function dead_loopback_port() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/** The version file's path on the update server, below its base address. */
export const VERSION_FILE = "/updates/surface/macos_version.txt";

/** Listens on a free loopback port; the server never keeps the test process alive. */
export async function listen_on_loopback(server) {
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  server.unref();
  return `http://127.0.0.1:${server.address().port}`;
}

/** An update server on loopback whose version file offers the running version: nothing newer. */
async function current_version_server() {
  const server = create_http_server((request, response) => {
    response.statusCode = request.url === VERSION_FILE ? 200 : 404;
    response.end(request.url === VERSION_FILE ? "35.1016\n" : "");
  });
  return { server, url: await listen_on_loopback(server) };
}

/**
 * A fresh home folder, removed by the returned function. Its site configuration keeps every service
 * on this machine: the update server is a loopback server that offers nothing newer, the maker's web
 * server, web site and mail server a dead loopback port (the news probe finds nothing, a mail is
 * refused). `services` replaces or adds site configuration keys (update_server, web_server,
 * web_site, mail_server, mail_port, mail_account, feedback_address).
 */
export async function fresh_home(services = {}) {
  const home = mkdtempSync(join(tmpdir(), "tvl-e2e-home-"));
  const dead_port = await dead_loopback_port();
  const dead = `http://127.0.0.1:${dead_port}`;
  const updates = services.update_server ? undefined : await current_version_server();
  const keys = {
    update_server: updates?.url,
    web_server: dead,
    web_site: dead,
    mail_server: "127.0.0.1",
    mail_port: dead_port,
    ...services,
  };
  mkdirSync(data_dir(home), { recursive: true });
  writeFileSync(
    join(data_dir(home), "surface.cfg"),
    [
      "lawo_on = MF3",
      "lawo_pfl = MF4",
      ...Object.entries(keys).map(([key, value]) => `${key} = ${value}`),
      "",
    ].join("\n"),
  );
  return {
    home,
    remove: () => {
      updates?.server.close();
      updates?.server.closeAllConnections();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export function read_settings(home) {
  return JSON.parse(readFileSync(settings_path(home), "utf8"));
}

/** The variables of this environment that the bridge shares: the test session's bus and sound server. */
function passed_through(names) {
  return Object.fromEntries(
    names.filter((name) => process.env[name]).map((name) => [name, process.env[name]]),
  );
}

/**
 * Starts the bridge and waits (at most 20 s) for its READY line. `env` adds to or replaces its
 * environment (PATH, SSL_CERT_FILE, ...); `exited` settles with its exit code.
 */
export function start_bridge(home, { env = {} } = {}) {
  const child = spawn(bridge_executable(), [], {
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_STATE_HOME: join(home, ".local/state"),
      XDG_RUNTIME_DIR: join(home, ".runtime"),
      ...passed_through(["DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "PULSE_RUNTIME_PATH"]),
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const ready = new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`no READY line within 20 s; stderr: ${stderr}`)), 20_000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /READY (http:\/\/127\.0\.0\.1:\d+\/\?bridge=[0-9a-zA-Z]+)/.exec(out);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`test bridge exited with ${code} before READY; stderr: ${stderr}`));
    });
  });
  const exited = new Promise((resolve) => child.once("exit", (code) => resolve(code)));
  return ready.then((url) => ({
    url,
    exited,
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
    },
  }));
}

/** Chromium with a fresh temporary profile; `close` also removes the profile. */
export async function open_browser() {
  const profile = mkdtempSync(join(tmpdir(), "tvl-e2e-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const warnings = [];
  page.on("console", (message) => {
    if (message.type() === "warning" || message.type() === "error") warnings.push(message.text());
  });
  return {
    context,
    page,
    warnings,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Waits until the splash has gone and the shell's top bar stands. */
export async function wait_for_shell(page) {
  await page.locator("#surface-topbar").waitFor({ timeout: 20_000 });
  await page.locator(".splash").waitFor({ state: "detached", timeout: 5_000 });
}

/**
 * A test peer as a child process that reports in lines on its standard output and, where it takes
 * commands, reads them in lines on its standard input. `timeout` is the default wait in ms; a line
 * that starts with `fatal` makes every wait fail; `stop` ends the child by closing its standard
 * input ("stdin") or with SIGTERM ("signal").
 */
export class LineProcess {
  constructor(name, command, args, { timeout = 5000, fatal, stop = "signal" } = {}) {
    this.name = name;
    this.timeout = timeout;
    this.fatal = fatal;
    this.stop_by = stop;
    this.lines = [];
    this.seen = 0;
    this.waiters = [];
    this.child = spawn(command, args, { stdio: ["pipe", "pipe", "inherit"] });
    let partial = "";
    this.child.stdout.on("data", (chunk) => {
      partial += chunk;
      for (let newline = partial.indexOf("\n"); newline >= 0; newline = partial.indexOf("\n")) {
        this.lines.push(partial.slice(0, newline));
        partial = partial.slice(newline + 1);
      }
      for (const waiter of this.waiters.splice(0)) waiter();
    });
  }

  command(line) {
    this.child.stdin.write(`${line}\n`);
  }

  /**
   * The first line from now on that matches, within timeout ms: for a RegExp its match, for a
   * text the line that starts with it.
   */
  async wait_for(pattern, timeout = this.timeout) {
    const matches = (line) =>
      pattern instanceof RegExp ? pattern.exec(line) : line.startsWith(pattern) ? line : null;
    const deadline = Date.now() + timeout;
    for (;;) {
      for (; this.seen < this.lines.length; this.seen++) {
        const line = this.lines[this.seen];
        if (this.fatal && line.startsWith(this.fatal)) throw new Error(`${this.name}: ${line}`);
        const match = matches(line);
        if (match) {
          this.seen++;
          return match;
        }
      }
      const left = deadline - Date.now();
      if (left <= 0)
        throw new Error(`${this.name} said no ${pattern} within ${timeout} ms: ${this.lines.join(" | ")}`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  /** Later waits look only at lines that arrive from now on. */
  skip() {
    this.seen = this.lines.length;
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    const exited = new Promise((resolve) => this.child.once("exit", resolve));
    if (this.stop_by === "stdin") this.child.stdin.end();
    else this.child.kill("SIGTERM");
    await exited;
  }
}

/** Saves a picture of the page as NAME.png when TAVILORNE_SCREENSHOT_DIR names a folder. */
export async function screenshot(page, name) {
  const dir = process.env.TAVILORNE_SCREENSHOT_DIR;
  if (dir) await page.screenshot({ path: join(dir, `${name}.png`) });
}
