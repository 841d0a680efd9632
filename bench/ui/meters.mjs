// Renderer CPU of the page while its meters move: the real page in Debian's chromium through the
// test bridge, beside a blank page in the same browser, interleaved (blank, case, blank, case ...).
//
//   scripts/test-env.sh node bench/ui/meters.mjs build/src/tavilorne-test-bridge [rounds]
//
// Cases: a scripted DHD core pushing meters of 24 faders at 25 Hz and at 100 Hz (24 strips), the
// desktop mixer with 24 sine inputs (24 strips; PulseAudio of scripts/test-env.sh), and 8 MCU strips
// fed meter messages at 50 Hz by the npm rtpmidi peer. Each case runs BENCH_SECONDS (30) per
// round; the figure is the CPU time of the browser's renderer processes over that window (from
// /proc), as a percentage of one core; medians over the rounds (3 unless given). The whole run
// happens inside a private network namespace with only loopback (the RTP-MIDI ports are fixed).
//
// BENCH_FLOORS=1 adds what any page pays for the DHD cases in the same browser: a bare page whose
// row-sized canvas changes at 25 Hz, bare pages on which a single small rectangle changes, or 24
// bars move by transforms alone, at 25 Hz, and bare pages that only take in a stream of the same
// event frames at 25 and 100 Hz.

import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import {
  closeSync,
  constants,
  mkdirSync,
  mkdtempSync,
  openSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
  writeSync,
} from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const NETNS_RUN = join(root, "engines", "rtpmidi", "tests", "netns-run.sh");
const DHD_CORE = join(root, "tests", "peers", "dhd", "core.js");
const MIDI_PEER = join(root, "tests", "peers", "rtpmidi", "peer.js");

const bridge_path = process.argv[2];
const rounds = Number(process.argv[3] ?? 3);
const seconds = Number(process.env.BENCH_SECONDS ?? 30);
if (!bridge_path) {
  console.error("usage: node bench/ui/meters.mjs <tavilorne-test-bridge> [rounds]");
  process.exit(2);
}

if (!process.env.TVL_BENCH_NETNS) {
  const run = spawnSync(
    NETNS_RUN,
    [process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)],
    {
      env: { ...process.env, TVL_BENCH_NETNS: "1" },
      stdio: "inherit",
    },
  );
  process.exit(run.status ?? 1);
}

process.env.TAVILORNE_TEST_BRIDGE = resolve(bridge_path);
const { data_dir, fresh_home, open_browser, start_bridge, wait_for_shell } = await import(
  join(root, "tests", "e2e", "harness.mjs")
);

const CLOCK_TICKS = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim() || 100);

function parent_of(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[1]);
  } catch {
    return -1;
  }
}

/** CPU ticks (user + system) of every chromium renderer below this process, by pid. */
function renderer_ticks() {
  const ticks = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    let cmdline, stat;
    try {
      cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    } catch {
      continue;
    }
    if (!cmdline.includes("--type=renderer")) continue;
    let ancestor = parent_of(pid);
    for (let hops = 0; ancestor > 1 && ancestor !== process.pid && hops < 8; hops++)
      ancestor = parent_of(ancestor);
    if (ancestor !== process.pid) continue;
    const fields = stat.split(") ")[1].split(" ");
    ticks.set(pid, Number(fields[11]) + Number(fields[12]));
  }
  return ticks;
}

/** The renderers' CPU over `seconds`, in percent of one core. */
async function renderer_cpu() {
  const start = renderer_ticks();
  const began = process.hrtime.bigint();
  await new Promise((done) => setTimeout(done, seconds * 1000));
  const end = renderer_ticks();
  const elapsed = Number(process.hrtime.bigint() - began) / 1e9;
  let used = 0;
  for (const [pid, ticks] of end) used += ticks - (start.get(pid) ?? 0);
  return (100 * used) / CLOCK_TICKS / elapsed;
}

/** A child speaking in lines; `wait_for` finds the next line matching a pattern. */
function line_child(args) {
  const child = spawn(process.execPath, args, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  let seen = 0;
  let wake = () => {};
  createInterface({ input: child.stdout }).on("line", (line) => {
    lines.push(line);
    wake();
  });
  return {
    send: (line) => child.stdin.write(`${line}\n`),
    async wait_for(pattern, timeout = 10_000) {
      const deadline = Date.now() + timeout;
      for (;;) {
        for (; seen < lines.length; seen++) {
          const match = pattern.exec(lines[seen]);
          if (match) return lines[seen++] && match;
        }
        if (Date.now() > deadline) throw new Error(`no ${pattern}: ${lines.slice(-5).join(" | ")}`);
        await new Promise((done) => {
          const timer = setTimeout(done, 100);
          wake = () => {
            clearTimeout(timer);
            done();
          };
        });
      }
    },
    async stop() {
      if (child.exitCode !== null) return;
      child.stdin.end();
      child.kill("SIGTERM");
      await once(child, "exit");
    },
  };
}

/** A home whose settings hold one surface with 24 strips. */
async function home_with(surface) {
  const home = await fresh_home();
  mkdirSync(data_dir(home.home), { recursive: true });
  writeFileSync(
    join(data_dir(home.home), "settings.json"),
    JSON.stringify({ coresList: [surface], consoleFaders: { [surface.id]: 24 } }),
  );
  return home;
}

const status = (page) => page.locator("form[aria-label='Connection'] [role=status] .text");

/** Runs `measure` with the page showing the surface; tears everything down afterwards. */
async function with_surface(browser, surface, ready, measure) {
  const home = await home_with(surface);
  const bridge = await start_bridge(home.home);
  const page = await browser.context.newPage();
  try {
    await page.goto(bridge.url);
    await wait_for_shell(page);
    await ready(page);
    return await measure(page);
  } finally {
    await page.close();
    await bridge.stop();
    home.remove();
  }
}

async function dhd_case(browser, hz) {
  const core = line_child([DHD_CORE, "--cfg", JSON.stringify({ faderCount: 24, meterHz: hz })]);
  try {
    const port = (await core.wait_for(/^LISTENING (\d+)$/))[1];
    const surface = { id: "dhd-1", type: "dhd", label: "Bench", connMode: "dhd", host: `127.0.0.1:${port}` };
    return await with_surface(
      browser,
      surface,
      (page) => status(page).filter({ hasText: "· Live · 24 ch" }).waitFor({ timeout: 20_000 }),
      () => renderer_cpu(),
    );
  } finally {
    await core.stop();
  }
}

function pactl(...args) {
  const run = spawnSync("pactl", args, { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`pactl ${args.join(" ")}: ${run.stderr}`);
  return run.stdout.trim();
}

async function desktop_case(browser) {
  const surface = { id: "desktop-1", type: "dhd", label: "Desktop", connMode: "desktop", host: "" };
  return with_surface(
    browser,
    surface,
    (page) => status(page).filter({ hasText: "· 26 ch" }).waitFor({ timeout: 20_000 }),
    () => renderer_cpu(),
  );
}

async function mcu_case(browser) {
  const peer = line_child([MIDI_PEER]);
  let timer;
  try {
    peer.send("listen 5004 Workstation");
    await peer.wait_for(/^ready/);
    const surface = { id: "mcu-1", type: "dhd", label: "Bench", connMode: "mcu", host: "127.0.0.1" };
    return await with_surface(
      browser,
      surface,
      async (page) => {
        await status(page).filter({ hasText: "127.0.0.1 · Live" }).waitFor({ timeout: 20_000 });
        await peer.wait_for(/^synced/);
        let tick = 0;
        timer = setInterval(() => {
          tick++;
          for (let strip = 0; strip < 8; strip++) {
            const step = Math.round(6 + 6 * Math.sin(tick / 8 + strip));
            peer.send(`send 208 ${strip * 16 + step}`);
          }
        }, 20);
      },
      () => renderer_cpu(),
    );
  } finally {
    clearInterval(timer);
    await peer.stop();
  }
}

async function blank_case(browser) {
  const page = await browser.context.newPage();
  try {
    await page.goto("about:blank");
    return await renderer_cpu();
  } finally {
    await page.close();
  }
}

// A row-sized canvas on which 24 segment-sized rectangles turn on or off at each frame, a frame
// asked for 25 times a second: what the page cannot spend less than while its meters move.
const CANVAS_FLOOR = `<canvas id="row" width="1280" height="347"></canvas><script>
  const context = row.getContext("2d");
  let tick = 0;
  setInterval(() => requestAnimationFrame(() => {
    tick++;
    for (let column = 0; column < 24; column++) {
      context.fillStyle = (tick + column) % 2 ? "#22c55e" : "#333";
      context.beginPath();
      context.roundRect(20 + column * 53, 100, 8, 26, 1);
      context.fill();
    }
  }), 40);
</script>`;

// The least a moving page can change: one segment-sized rectangle, 25 frames a second.
const ONE_RECTANGLE_FLOOR = `<canvas id="row" width="1280" height="347"></canvas><script>
  const context = row.getContext("2d");
  let tick = 0;
  setInterval(() => requestAnimationFrame(() => {
    tick++;
    context.fillStyle = tick % 2 ? "#22c55e" : "#333";
    context.fillRect(20, 100, 8, 26);
  }), 40);
</script>`;

// 24 bars on their own layers that only change their transforms, which needs no paint.
const TRANSFORM_FLOOR = `<style>
  .bar { position: absolute; top: 20px; width: 8px; height: 300px; transform-origin: bottom;
         background: linear-gradient(#ef4444, #eab308 20%, #22c55e 40%); will-change: transform; }
</style><div id="row"></div><script>
  const bars = [];
  for (let column = 0; column < 24; column++) {
    const bar = document.createElement("div");
    bar.className = "bar";
    bar.style.left = 20 + column * 53 + "px";
    row.appendChild(bar);
    bars.push(bar);
  }
  let tick = 0;
  setInterval(() => requestAnimationFrame(() => {
    tick++;
    bars.forEach((bar, column) => {
      bar.style.transform = "scaleY(" + (0.5 + 0.4 * Math.sin(tick / 10 + column)) + ")";
    });
  }), 40);
</script>`;

async function bare_page(browser, content) {
  const page = await browser.context.newPage();
  try {
    await page.setContent(content);
    return await renderer_cpu();
  } finally {
    await page.close();
  }
}

/** A frame as the test bridge sends it, carrying a DHD core's meter push for 24 faders. */
function meter_frame(tick, hz) {
  const payload = {};
  for (let key = 0; key < 24; key++) {
    const phase = (tick / (hz * 2)) * 2 * Math.PI + key * 0.7;
    const left = Math.round((-30 + 28 * Math.sin(phase)) * 10) / 10;
    const right = Math.round((-30 + 28 * Math.sin(phase + 0.4)) * 10) / 10;
    payload[key] = { meter: { _input: [left, right] } };
  }
  const text = JSON.stringify({ method: "update", payload });
  return JSON.stringify({
    event: "dhd:event",
    payload: JSON.stringify({ coreId: "dhd-1", type: "message", text }),
  });
}

// A page that only parses each frame as far as the page's own listener does, fed at `hz`.
async function event_floor(browser, hz) {
  const { WebSocketServer } = createRequire(DHD_CORE)("ws");
  const server = createServer((_, reply) => {
    reply.writeHead(200, { "content-type": "text/html" });
    reply.end(`<script>
      const socket = new WebSocket(\`ws://\${location.host}/\`);
      socket.onmessage = (message) => {
        const frame = JSON.parse(message.data);
        const event = JSON.parse(frame.payload);
        globalThis.last = JSON.parse(event.text);
      };
    </script>`);
  });
  const sockets = new WebSocketServer({ server });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  let tick = 0;
  const began = Date.now();
  let timer;
  const next = () => {
    const frame = meter_frame(tick++, hz);
    for (const socket of sockets.clients) socket.send(frame);
    timer = setTimeout(next, Math.max(0, began + (tick * 1000) / hz - Date.now()));
  };
  next();
  const page = await browser.context.newPage();
  try {
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForFunction(() => globalThis.last !== undefined);
    return await renderer_cpu();
  } finally {
    await page.close();
    clearTimeout(timer);
    for (const socket of sockets.clients) socket.terminate();
    sockets.close();
    server.close();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// 24 more inputs beside the environment's two sines, each a pipe source fed with a tone whose
// loudness sweeps slowly (a different phase on each), so that every desktop strip's meter moves.
const modules = [];
const feeds = [];
let folder;
let feed_timer;
const RATE = 48000;
const TICK_MS = 20;
if (process.env.PULSE_SERVER) {
  folder = mkdtempSync(join(tmpdir(), "tvl-bench-pipes-"));
  for (let i = 0; i < 24; i++) {
    const file = join(folder, `in${i}`);
    modules.push(
      pactl(
        "load-module",
        "module-pipe-source",
        `source_name=bench_in_${i}`,
        `file=${file}`,
        "format=s16le",
        `rate=${RATE}`,
        "channels=2",
        `source_properties=device.description=Bench_In_${i}`,
      ),
    );
    feeds.push(openSync(file, constants.O_WRONLY | constants.O_NONBLOCK));
  }
  const frames = (RATE * TICK_MS) / 1000;
  let done_frames = 0;
  const began = Date.now();
  const feed = () => {
    const due = Math.floor(((Date.now() - began) * RATE) / 1000);
    const chunk = Buffer.alloc(frames * 4);
    while (done_frames + frames <= due) {
      feeds.forEach((fd, i) => {
        for (let n = 0; n < frames; n++) {
          const t = (done_frames + n) / RATE;
          const loudness = 0.02 + 0.6 * (0.5 + 0.5 * Math.sin(2 * Math.PI * 0.5 * t + i * 0.7));
          const sample = Math.round(32767 * loudness * Math.sin(2 * Math.PI * (300 + 20 * i) * t));
          chunk.writeInt16LE(sample, n * 4);
          chunk.writeInt16LE(sample, n * 4 + 2);
        }
        try {
          writeSync(fd, chunk);
        } catch {
          // A full pipe drops this chunk: the source reads slower than real time for a moment.
        }
      });
      done_frames += frames;
    }
  };
  feed_timer = setInterval(feed, TICK_MS);
}

const cases = [
  ["DHD meters 25 Hz, 24 strips", (browser) => dhd_case(browser, 25), 5],
  ["DHD meters 100 Hz, 24 strips", (browser) => dhd_case(browser, 100), 10],
  ...(process.env.PULSE_SERVER ? [["Desktop, 24 moving strips", desktop_case, 5]] : []),
  ["MCU meters 50 Hz, 8 strips", mcu_case, undefined],
  ...(process.env.BENCH_FLOORS === "1"
    ? [
        ["Floor: canvas 25 Hz, no app", (browser) => bare_page(browser, CANVAS_FLOOR), undefined],
        ["Floor: 1 rectangle 25 Hz", (browser) => bare_page(browser, ONE_RECTANGLE_FLOOR), undefined],
        ["Floor: transforms 25 Hz", (browser) => bare_page(browser, TRANSFORM_FLOOR), undefined],
        ["Floor: events 25 Hz, no app", (browser) => event_floor(browser, 25), undefined],
        ["Floor: events 100 Hz, no app", (browser) => event_floor(browser, 100), undefined],
      ]
    : []),
];
// BENCH_ONLY (a part of a case's name) runs only the cases that match.
if (process.env.BENCH_ONLY)
  cases.splice(0, cases.length, ...cases.filter(([name]) => name.includes(process.env.BENCH_ONLY)));
const figures = new Map(cases.map(([name]) => [name, { page: [], blank: [] }]));

const browser = await open_browser();
try {
  // Opened first so that every case finds the browser running.
  await blank_case(browser);
  for (let round = 1; round <= rounds; round++) {
    for (const [name, run] of cases) {
      const blank = await blank_case(browser);
      const page = await run(browser);
      figures.get(name).blank.push(blank);
      figures.get(name).page.push(page);
      console.log(`round ${round}: ${name}: page ${page.toFixed(2)} %, blank ${blank.toFixed(2)} %`);
    }
  }
} finally {
  await browser.close();
  clearInterval(feed_timer);
  for (const fd of feeds) closeSync(fd);
  for (const module of modules) pactl("unload-module", module);
  if (folder) rmSync(folder, { recursive: true, force: true });
}

console.log(
  `\nRenderer CPU, % of one core, median of ${rounds} runs of ${seconds} s each (blank page interleaved)`,
);
for (const [name, , target] of cases) {
  const { page, blank } = figures.get(name);
  const [p, b] = [median(page), median(blank)];
  const verdict = target === undefined ? "" : `  target <= ${target} %: ${p <= target ? "holds" : "MISSED"}`;
  console.log(
    `${name.padEnd(30)} page ${p.toFixed(2).padStart(6)} %  blank ${b.toFixed(2).padStart(5)} %  ratio ${(p / Math.max(b, 0.01)).toFixed(1).padStart(6)}${verdict}`,
  );
}
