// CPU of the page while its meters move: the real page in Debian's chromium through the test
// bridge, beside a bare page that draws the same segment columns at the same rate (the bar floor,
// bench/ui/bar_floor.mjs), beside the page floor (a copy of the case's own page without its scripts,
// on which the floor's script draws the same bars) and a blank page, in the same browser, interleaved
// (the order of case and floors turns each round). Beside them the fed page floor: the same copy,
// whose script takes its levels not from a timer but from the case's own events, through the same
// channel as the case (its own test bridge's WebSocket, the same commands to the same kind of
// peer, so the same events at the same rate and size), and draws them by the floor's script. Ours
// against it is what the app's own work costs beyond receiving and drawing the same events.
//
//   scripts/test-env.sh node bench/ui/meters.mjs build/src/tavilorne-test-bridge [rounds]
//
// Cases: a scripted DHD core pushing meters of 24 faders at 25 Hz and at 100 Hz (24 strips), the
// desktop mixer with 24 sine inputs (24 strips; PulseAudio of scripts/test-env.sh), and 8 MCU strips
// fed meter messages at 50 Hz by the npm rtpmidi peer. Each case runs BENCH_SECONDS (30) per
// round; the figures are the CPU time, from /proc, of the browser's renderer processes, of the
// rest of the browser (browser, GPU and utility processes) and of the test bridge (the core), as
// percentages of one core; medians over the rounds (3 unless given). The whole run happens inside
// a private network namespace with only loopback (the RTP-MIDI ports are fixed).
//
// BENCH_FLOORS=1 adds the earlier floors for the DHD cases: a bare page whose row-sized canvas
// changes at 25 Hz, bare pages on which a single small rectangle changes, or 24 bars move by
// transforms alone, at 25 Hz, and bare pages that only take in a stream of the same event frames at
// 25 and 100 Hz.

import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import {
  bar_floor_html,
  columns_of,
  desktop_sweep,
  dhd_sweep,
  fed_floor_html,
  mcu_steps,
  page_floor_html,
} from "./bar_floor.mjs";
import { feed_plan, SOCKET_CHANNEL } from "./feeds.mjs";
import { DESKTOP_SURFACE, DHD_CORE, desktop_inputs, dhd_core, mcu_peer } from "./peers.mjs";
import {
  cpu_by_role,
  descends_from,
  load_average,
  median,
  run_in_private_network,
} from "./processes.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");

const bridge_path = process.argv[2];
const rounds = Number(process.argv[3] ?? 3);
const seconds = Number(process.env.BENCH_SECONDS ?? 30);
if (!bridge_path) {
  console.error("usage: node bench/ui/meters.mjs <tavilorne-test-bridge> [rounds]");
  process.exit(2);
}

run_in_private_network(import.meta.url);

process.env.TAVILORNE_TEST_BRIDGE = resolve(bridge_path);
const { data_dir, fresh_home, open_browser, start_bridge, wait_for_shell } = await import(
  join(root, "tests", "e2e", "harness.mjs")
);

/** Each process below this one by role: renderer, the rest of the browser, the bridge. */
function roles(table) {
  const found = new Map();
  for (const [pid, entry] of table) {
    if (!descends_from(table, pid, process.pid)) continue;
    if (entry.cmdline.includes("tavilorne-test-bridge")) found.set(pid, "core");
    else if (entry.cmdline.includes("--type=renderer")) found.set(pid, "renderer");
    else if (/chrom/.test(entry.name)) found.set(pid, "browser");
  }
  return found;
}

const measure = () => cpu_by_role(roles, seconds);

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

/** The look of each case's columns and a copy of its page, read once, for its floors. */
const looks = new Map();
const page_copies = new Map();
const fed_copies = new Map();

/** Runs the page showing the surface once `ready`; measures, and keeps its columns' look. */
async function with_surface(browser, name, surface, ready, rate, kind) {
  const home = await home_with(surface);
  const bridge = await start_bridge(home.home);
  const page = await browser.context.newPage();
  try {
    await page.goto(bridge.url);
    await wait_for_shell(page);
    await ready(page);
    const figures = await measure();
    if (!looks.has(name)) {
      looks.set(name, await columns_of(page));
      page_copies.set(name, await page_floor_html(page, ...rate));
      fed_copies.set(name, await fed_floor_html(page, kind, SOCKET_CHANNEL));
    }
    return figures;
  } finally {
    await page.close();
    await bridge.stop();
    home.remove();
  }
}

async function dhd_case(browser, name, hz) {
  const core = await dhd_core(hz);
  try {
    return await with_surface(
      browser,
      name,
      core.surface,
      (page) => status(page).filter({ hasText: "· Live · 24 ch" }).waitFor({ timeout: 20_000 }),
      [hz, dhd_sweep(hz)],
      "dhd",
    );
  } finally {
    await core.stop();
  }
}

async function desktop_case(browser, name) {
  return with_surface(
    browser,
    name,
    DESKTOP_SURFACE,
    (page) => status(page).filter({ hasText: "· 26 ch" }).waitFor({ timeout: 20_000 }),
    [25, desktop_sweep()],
    "desktop",
  );
}

async function mcu_case(browser, name) {
  const peer = await mcu_peer();
  try {
    return await with_surface(
      browser,
      name,
      peer.surface,
      async (page) => {
        await status(page).filter({ hasText: "127.0.0.1 · Live" }).waitFor({ timeout: 20_000 });
        await peer.synced();
        peer.start_meters();
      },
      [50, mcu_steps()],
      "mcu",
    );
  } finally {
    await peer.stop();
  }
}

// What feeds each kind of case's fed floor: the same kind of peer as the case's, started afresh.
const FEEDS = {
  dhd: (hz) => async () => {
    const core = await dhd_core(hz);
    return { surface: core.surface, stop: () => core.stop() };
  },
  desktop: () => async () => ({ surface: DESKTOP_SURFACE, stop: async () => {} }),
  mcu: () => async () => {
    const peer = await mcu_peer();
    return {
      surface: peer.surface,
      async ready() {
        await peer.synced();
        peer.start_meters();
      },
      stop: () => peer.stop(),
    };
  },
};

/**
 * The fed page floor of a case: a page of its own test bridge's origin, whose socket it opens as the
 * case's page does. The bridge serves only the program's documents, and all but the main page in a
 * sandbox of an origin of their own, so the main page is opened with none of its scripts or styles
 * let through and its content replaced by the floor's.
 */
async function fed_floor(browser, name, kind, start_feed) {
  const feed = await start_feed();
  const home = await fresh_home();
  const bridge = await start_bridge(home.home);
  const page = await browser.context.newPage();
  try {
    const address = new URL(bridge.url);
    const plan = encodeURIComponent(JSON.stringify(feed_plan(kind, feed.surface)));
    const beside_the_document = (url) => url.origin === address.origin && url.pathname !== "/";
    const refuse = (route) => route.abort();
    await page.route(beside_the_document, refuse);
    await page.goto(`${address.origin}/?bridge=${address.searchParams.get("bridge")}&plan=${plan}`, {
      waitUntil: "domcontentloaded",
    });
    await page.unroute(beside_the_document, refuse);
    await page.setContent(fed_copies.get(name), { waitUntil: "domcontentloaded" });
    await feed.ready?.();
    await page.waitForFunction(() => globalThis.batches > 0, undefined, { timeout: 20_000 });
    await new Promise((done) => setTimeout(done, 1000));
    return await measure();
  } finally {
    await page.close();
    await bridge.stop();
    home.remove();
    await feed.stop();
  }
}

async function blank_case(browser) {
  const page = await browser.context.newPage();
  try {
    await page.goto("about:blank");
    return await measure();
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
    // A copied page may name fonts and images it cannot reach: its scripts run once its document stands.
    await page.setContent(content, { waitUntil: "domcontentloaded" });
    return await measure();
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
    return await measure();
  } finally {
    await page.close();
    clearTimeout(timer);
    for (const socket of sockets.clients) socket.terminate();
    sockets.close();
    server.close();
  }
}

const cases = [
  [
    "DHD meters 25 Hz, 24 strips",
    (browser, name) => dhd_case(browser, name, 25),
    [25, dhd_sweep(25)],
    ["dhd", FEEDS.dhd(25)],
  ],
  [
    "DHD meters 100 Hz, 24 strips",
    (browser, name) => dhd_case(browser, name, 100),
    [100, dhd_sweep(100)],
    ["dhd", FEEDS.dhd(100)],
  ],
  ...(process.env.PULSE_SERVER
    ? [["Desktop, 24 moving strips", desktop_case, [25, desktop_sweep()], ["desktop", FEEDS.desktop()]]]
    : []),
  ["MCU meters 50 Hz, 8 strips", mcu_case, [50, mcu_steps()], ["mcu", FEEDS.mcu()]],
  ...(process.env.BENCH_FLOORS === "1"
    ? [
        ["Floor: canvas 25 Hz, no app", (browser) => bare_page(browser, CANVAS_FLOOR)],
        ["Floor: 1 rectangle 25 Hz", (browser) => bare_page(browser, ONE_RECTANGLE_FLOOR)],
        ["Floor: transforms 25 Hz", (browser) => bare_page(browser, TRANSFORM_FLOOR)],
        ["Floor: events 25 Hz, no app", (browser) => event_floor(browser, 25)],
        ["Floor: events 100 Hz, no app", (browser) => event_floor(browser, 100)],
      ]
    : []),
];
// BENCH_ONLY (a part of a case's name) runs only the cases that match.
if (process.env.BENCH_ONLY)
  cases.splice(0, cases.length, ...cases.filter(([name]) => name.includes(process.env.BENCH_ONLY)));
const figures = new Map(cases.map(([name]) => [name, { page: [], floor: [], copy: [], fed: [], blank: [] }]));
const loads = [];

const stop_inputs = process.env.PULSE_SERVER ? desktop_inputs() : () => {};
const browser = await open_browser();
const bar_floor = (name, [hz, lit]) => bare_page(browser, bar_floor_html(looks.get(name), hz, lit));
const whole = (figure) => (figure.renderer ?? 0) + (figure.browser ?? 0) + (figure.core ?? 0);
const text = (figure) =>
  `renderer ${(figure.renderer ?? 0).toFixed(1)} %, whole ${whole(figure).toFixed(1)} %` +
  (figure.core !== undefined ? ` (core ${figure.core.toFixed(1)} %)` : "");
try {
  // Opened first so that every case finds the browser running.
  await blank_case(browser);
  for (let round = 1; round <= rounds; round++) {
    for (const [name, run, rate, feed] of cases) {
      const figure = figures.get(name);
      figure.blank.push(await blank_case(browser));
      // The floor needs the case's columns: it follows the case in the first round, then the
      // order turns each round.
      const floor_first = rate && looks.has(name) && round % 2 === 0;
      const floors = async () => {
        figure.floor.push(await bar_floor(name, rate));
        figure.copy.push(await bare_page(browser, page_copies.get(name)));
        figure.fed.push(await fed_floor(browser, name, ...feed));
      };
      if (floor_first) await floors();
      figure.page.push(await run(browser, name));
      if (rate && !floor_first) await floors();
      loads.push(load_average());
      const floor = figure.floor.at(-1);
      console.log(
        `round ${round}: ${name}: page ${text(figure.page.at(-1))}` +
          (rate
            ? `; bar floor ${text(floor)}; page floor ${text(figure.copy.at(-1))}; ` +
              `fed page floor ${text(figure.fed.at(-1))}`
            : "") +
          `; blank ${text(figure.blank.at(-1))}; load ${loads.at(-1)}`,
      );
    }
  }
} finally {
  await browser.close();
  stop_inputs();
}

const of = (list, pick) => median(list.map(pick));
console.log(
  `\nCPU, % of one core, median of ${rounds} runs of ${seconds} s each (bar floor and blank page interleaved); ` +
    `load average at the runs: ${loads.join(" | ")}`,
);
for (const [name, , rate] of cases) {
  const { page, floor, copy, fed, blank } = figures.get(name);
  const renderer = of(page, (f) => f.renderer ?? 0);
  const all = of(page, whole);
  let line = `${name.padEnd(30)} renderer ${renderer.toFixed(2).padStart(6)} %  whole ${all.toFixed(2).padStart(6)} %`;
  if (rate) {
    const floor_renderer = of(floor, (f) => f.renderer ?? 0);
    const floor_all = of(floor, whole);
    line +=
      `  | bar floor renderer ${floor_renderer.toFixed(2).padStart(6)} %  whole ${floor_all.toFixed(2).padStart(6)} %` +
      `  | ratio renderer ${(renderer / Math.max(floor_renderer, 0.01)).toFixed(2)}` +
      `  whole ${(all / Math.max(floor_all, 0.01)).toFixed(2)}`;
    const copy_renderer = of(copy, (f) => f.renderer ?? 0);
    const copy_all = of(copy, whole);
    line +=
      `  | page floor renderer ${copy_renderer.toFixed(2).padStart(6)} %  whole ${copy_all.toFixed(2).padStart(6)} %` +
      `  | ratio to it renderer ${(renderer / Math.max(copy_renderer, 0.01)).toFixed(2)}` +
      `  whole ${(all / Math.max(copy_all, 0.01)).toFixed(2)}`;
    const fed_renderer = of(fed, (f) => f.renderer ?? 0);
    const fed_core = of(fed, (f) => f.core ?? 0);
    const fed_all = of(fed, whole);
    const core = of(page, (f) => f.core ?? 0);
    line +=
      `  | fed page floor renderer ${fed_renderer.toFixed(2).padStart(6)} %  core ${fed_core.toFixed(2)} %` +
      `  whole ${fed_all.toFixed(2).padStart(6)} %` +
      `  | ratio to it renderer ${(renderer / Math.max(fed_renderer, 0.01)).toFixed(2)}` +
      `  core ${(core / Math.max(fed_core, 0.01)).toFixed(2)}  whole ${(all / Math.max(fed_all, 0.01)).toFixed(2)}`;
  }
  line += `  | blank renderer ${of(blank, (f) => f.renderer ?? 0).toFixed(2)} %`;
  console.log(line);
}
