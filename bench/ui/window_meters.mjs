// CPU of the real window while its meters move: the program itself under the X server of
// scripts/test-env.sh, beside the bar floor and the page floor (bench/ui/bar_floor.mjs) each in a
// bare GTK 3 + WebKitGTK window of the same size (meter_floor_window), interleaved (the order of
// case and floors turns each round, the fed page floor and then the page floor always next to the
// case). Beside them the fed page floor: the page copy in the same bare
// window, taking its levels from the case's own events handed over by the window's script
// evaluation, one per batch as the program hands them over (meter_floor_window --events). The
// events come from a test bridge of its own with the same kind of peer as the case, which this
// process follows as a client (bench/ui/feeds.mjs); the bridge does the core's work of the case,
// so its CPU ("feed") counts in the fed floor's whole.
//
//   scripts/test-env.sh node bench/ui/window_meters.mjs build [rounds]
//
// The cases are those of meters.mjs. The floors' columns stand where the page puts them, read once
// (with the copy of the page) from the same page in headless chromium through the test bridge, at
// the window's size. Figures:
// the web process, the core (the program's own process; for the floor, its window process), the
// X server and the rest (the network process), from /proc, as percentages of one core over
// BENCH_SECONDS (30); medians over the rounds (3 unless given), and the load average at each run.
// The ratios: of the medians, and the median (and range) of each round's case to its own round's
// floor, which the load's drift from round to round moves less.
// BENCH_ENV adds variables to both windows' environment (e.g. WEBKIT_DISABLE_COMPOSITING_MODE=1),
// BENCH_FLOOR_ENV to the floor's alone (the floor window picks its rendering mode by the machine
// with the program's own probe, so both draw the same way unless told otherwise).
// Beside the CPU, the frames each window shows a second ("frames/s", counted in the window process
// by bench/ui/frame_counter.cpp, a GTK module both windows load, the same way under X11 and
// Wayland) and the web process's CPU time per frame shown ("web ms/frame"), with its ratio: where
// windows show different numbers of frames for the same levels, their CPU is not the same work.
// BENCH_WAYLAND=1 runs both windows under the headless sway of scripts/wayland-env.sh instead (GTK's
// Wayland backend, no X server); the X column is then the compositor.
// The whole run happens inside a private network namespace with only loopback.

import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import {
  bar_floor_html,
  columns_of,
  desktop_sweep,
  dhd_sweep,
  fed_floor_html,
  mcu_steps,
  page_floor_html,
} from "./bar_floor.mjs";
import { bridge_feed, feed_plan, WINDOW_CHANNEL } from "./feeds.mjs";
import { DESKTOP_SURFACE, desktop_inputs, dhd_core, mcu_peer } from "./peers.mjs";
import {
  cpu_by_role,
  descends_from,
  compositor_pid,
  load_average,
  median,
  run_in_private_network,
  x_server_pid,
} from "./processes.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");

const build = process.argv[2];
const rounds = Number(process.argv[3] ?? 3);
const seconds = Number(process.env.BENCH_SECONDS ?? 30);
const wayland = Boolean(process.env.BENCH_WAYLAND);
if (!build || !(wayland ? process.env.TAVILORNE_TEST_WAYLAND_DISPLAY : process.env.DISPLAY)) {
  console.error(
    "usage (under scripts/test-env.sh): [BENCH_WAYLAND=1] node bench/ui/window_meters.mjs <build folder> [rounds]",
  );
  process.exit(2);
}
run_in_private_network(import.meta.url);

const PROGRAM = resolve(build, "src", "tavilorne-surface");
const FLOOR_WINDOW = resolve(build, "bench", "ui", "meter_floor_window");
const FRAME_COUNTER = resolve(build, "bench", "ui", "libmeter_frame_counter.so");
process.env.TAVILORNE_TEST_BRIDGE = resolve(build, "src", "tavilorne-test-bridge");
const { data_dir, fresh_home, open_browser, start_bridge, wait_for_shell } = await import(
  join(root, "tests", "e2e", "harness.mjs")
);
const variables = (text) =>
  Object.fromEntries(
    (text ?? "")
      .split(/\s+/)
      .filter(Boolean)
      .map((pair) => [pair.slice(0, pair.indexOf("=")), pair.slice(pair.indexOf("=") + 1)]),
  );
const extra_env = variables(process.env.BENCH_ENV);
const floor_env = variables(process.env.BENCH_FLOOR_ENV);

/** A fresh home whose settings hold one surface with 24 strips. */
async function home_with(surface) {
  const home = await fresh_home();
  mkdirSync(data_dir(home.home), { recursive: true });
  writeFileSync(
    join(data_dir(home.home), "settings.json"),
    JSON.stringify({ coresList: [surface], consoleFaders: { [surface.id]: 24 } }),
  );
  return home;
}

function environment(home, more = {}) {
  const env = {
    ...process.env,
    ...extra_env,
    ...more,
    HOME: home,
    GTK_MODULES: FRAME_COUNTER,
    METER_FRAMES_FILE: join(home, FRAMES_FILE),
  };
  for (const [name, sub] of [
    ["XDG_DATA_HOME", "data"],
    ["XDG_CONFIG_HOME", "config"],
    ["XDG_CACHE_HOME", "cache"],
  ])
    env[name] = join(home, sub);
  if (wayland) {
    delete env.DISPLAY;
    Object.assign(env, {
      WAYLAND_DISPLAY: process.env.TAVILORNE_TEST_WAYLAND_DISPLAY,
      GDK_BACKEND: "wayland",
    });
  }
  return env;
}

/**
 * The window process's roles: itself, its web process, the rest below it, and the X server; and a
 * test bridge that feeds it ("feed").
 */
function roles_below(window_pid, x_pid, fed) {
  return (table) => {
    const found = new Map([[window_pid, "core"]]);
    if (x_pid !== undefined) found.set(x_pid, "x");
    for (const [pid, entry] of table) {
      if (fed && entry.cmdline.includes("tavilorne-test-bridge") && descends_from(table, pid, process.pid))
        found.set(pid, "feed");
      if (!descends_from(table, pid, window_pid)) continue;
      found.set(pid, entry.name.startsWith("WebKitWebProces") ? "web" : "rest");
    }
    return found;
  };
}

// The frame counter's file in each window's home: the frames the window has shown so far.
const FRAMES_FILE = "frames-shown";
function frames_shown(env) {
  try {
    return Number(readFileSync(env.METER_FRAMES_FILE).readBigUInt64LE(0));
  } catch {
    return NaN;
  }
}

/**
 * Starts `command` (a window), lets it settle (`settle` gets its standard input), measures (the
 * CPU by role and the frames shown a second, `frames`), and ends it. A fed window's `handed` counts
 * the batches handed to it so far: their number a second is `batches`, so that a window which shows
 * fewer frames tells whether it got fewer levels.
 */
async function measure_window(command, args, env, settle, handed = undefined) {
  const child = spawn(command, args, { env, stdio: ["pipe", "ignore", "ignore"] });
  try {
    await settle(child.stdin);
    const frames_before = frames_shown(env);
    const handed_before = handed?.();
    const began = process.hrtime.bigint();
    const used = await cpu_by_role(
      roles_below(child.pid, wayland ? compositor_pid() : x_server_pid(), handed !== undefined),
      seconds,
    );
    const elapsed = Number(process.hrtime.bigint() - began) / 1e9;
    const frames = (frames_shown(env) - frames_before) / elapsed;
    return handed ? { ...used, frames, batches: (handed() - handed_before) / elapsed } : { ...used, frames };
  } finally {
    child.kill("SIGTERM");
    await once(child, "exit");
  }
}

const pause = (ms) => new Promise((done) => setTimeout(done, ms));
// A window whose page can scroll flashes the overlay scroll indicator for its first seconds and
// repaints it until it has faded (4 to 6 s after the page appears); every window is measured after.
const SETTLE_MS = 8000;

async function program_case(surface, linked) {
  const home = await home_with(surface);
  try {
    return await measure_window(PROGRAM, [], environment(home.home), async () => {
      await linked();
      await pause(SETTLE_MS);
    });
  } finally {
    home.remove();
  }
}

async function dhd_case(hz) {
  const core = await dhd_core(hz);
  try {
    return await program_case(core.surface, core.connected);
  } finally {
    await core.stop();
  }
}

async function mcu_case() {
  const peer = await mcu_peer();
  try {
    return await program_case(peer.surface, async () => {
      await peer.synced();
      peer.start_meters();
    });
  } finally {
    await peer.stop();
  }
}

const cases = [
  ["DHD meters 25 Hz, 24 strips", () => dhd_case(25), 25, dhd_sweep(25), (hz) => dhd_core(hz), "dhd"],
  ["DHD meters 100 Hz, 24 strips", () => dhd_case(100), 100, dhd_sweep(100), (hz) => dhd_core(hz), "dhd"],
  ...(process.env.PULSE_SERVER
    ? [
        [
          "Desktop, 24 moving strips",
          () => program_case(DESKTOP_SURFACE, async () => {}),
          25,
          desktop_sweep(),
          undefined,
          "desktop",
        ],
      ]
    : []),
  ["MCU meters 50 Hz, 8 strips", mcu_case, 50, mcu_steps(), () => mcu_peer(), "mcu"],
];
if (process.env.BENCH_ONLY)
  cases.splice(0, cases.length, ...cases.filter(([name]) => name.includes(process.env.BENCH_ONLY)));

const stop_inputs = process.env.PULSE_SERVER ? desktop_inputs() : () => {};
const pages = mkdtempSync(join(tmpdir(), "tvl-bench-floor-"));
const floors = new Map();
const copies = new Map();
const fed_copies = new Map();
const figures = new Map(cases.map(([name]) => [name, { page: [], floor: [], copy: [], fed: [] }]));
const loads = [];
try {
  // The columns' places and looks, as the page lays them out at the window's size.
  const browser = await open_browser();
  try {
    for (const [name, , hz, lit, peer, kind] of cases) {
      const feed = peer ? await peer(hz) : undefined;
      const surface = feed?.surface ?? DESKTOP_SURFACE;
      const home = await home_with(surface);
      const bridge = await start_bridge(home.home);
      const page = await browser.context.newPage();
      try {
        await page.goto(bridge.url);
        await wait_for_shell(page);
        await page.locator(".segments").first().waitFor({ timeout: 20_000 });
        await pause(1000);
        const file = join(pages, `${floors.size}.html`);
        writeFileSync(file, bar_floor_html(await columns_of(page), hz, lit));
        floors.set(name, pathToFileURL(file).href);
        const copy = join(pages, `${copies.size}-page.html`);
        writeFileSync(copy, await page_floor_html(page, hz, lit));
        copies.set(name, pathToFileURL(copy).href);
        const fed = join(pages, `${fed_copies.size}-fed.html`);
        writeFileSync(fed, await fed_floor_html(page, kind, WINDOW_CHANNEL));
        fed_copies.set(name, pathToFileURL(fed).href);
      } finally {
        await page.close();
        await bridge.stop();
        home.remove();
        await feed?.stop();
      }
    }
  } finally {
    await browser.close();
  }

  const floor_case = async (address) => {
    const home = mkdtempSync(join(tmpdir(), "tvl-bench-home-"));
    try {
      return await measure_window(FLOOR_WINDOW, [address], environment(home, floor_env), () =>
        pause(SETTLE_MS),
      );
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  };
  // The fed floor: a fresh peer and test bridge, whose events this process passes on, frame by
  // frame, to the floor window's standard input.
  const fed_floor_case = async (address, hz, peer, kind) => {
    const source = peer ? await peer(hz) : undefined;
    const surface = source?.surface ?? DESKTOP_SURFACE;
    const home = await fresh_home();
    const bridge = await start_bridge(home.home);
    const window_home = mkdtempSync(join(tmpdir(), "tvl-bench-home-"));
    let close = () => {};
    let handed = 0;
    try {
      return await measure_window(
        FLOOR_WINDOW,
        [address, "--events"],
        environment(window_home, floor_env),
        async (input) => {
          // The window ends at the end of its measure while frames may still come.
          input.on("error", () => {});
          await pause(2000);
          close = await bridge_feed(bridge.url, feed_plan(kind, surface), (frame) => {
            if (!input.writable) return;
            input.write(`${frame}\n`);
            handed++;
          });
          if (kind === "mcu") {
            await source.synced();
            source.start_meters();
          }
          await pause(SETTLE_MS);
        },
        () => handed,
      );
    } finally {
      close();
      await bridge.stop();
      home.remove();
      rmSync(window_home, { recursive: true, force: true });
      await source?.stop();
    }
  };
  for (let round = 1; round <= rounds; round++) {
    for (const [name, run, hz, , peer, kind] of cases) {
      const figure = figures.get(name);
      // The fed page floor, which the target is set against, and then the page floor stand next
      // to the case in every round, before it or after it: the machine's load drifts, and the
      // windows' cost with it, within a round.
      const floors_in_turn = [
        async () => figure.floor.push(await floor_case(floors.get(name))),
        async () => figure.copy.push(await floor_case(copies.get(name))),
        async () => figure.fed.push(await fed_floor_case(fed_copies.get(name), hz, peer, kind)),
      ];
      const case_first = round % 2 === 1;
      if (!case_first) for (const floor of floors_in_turn) await floor();
      figure.page.push(await run());
      if (case_first) for (const floor of floors_in_turn.reverse()) await floor();
      loads.push(load_average());
      console.log(
        `round ${round}: ${name}: window ${text(figure.page.at(-1))}; bar floor ${text(figure.floor.at(-1))}; ` +
          `page floor ${text(figure.copy.at(-1))}; fed page floor ${text(figure.fed.at(-1))}; load ${loads.at(-1)}`,
      );
    }
  }
} finally {
  stop_inputs();
  rmSync(pages, { recursive: true, force: true });
}

function whole(figure) {
  return (figure.web ?? 0) + (figure.core ?? 0) + (figure.x ?? 0) + (figure.rest ?? 0) + (figure.feed ?? 0);
}

/** The web process's CPU time per frame shown, in ms. */
function web_per_frame(figure) {
  return (10 * (figure.web ?? 0)) / Math.max(figure.frames, 0.01);
}

function text(figure) {
  const part = (role) => `${role} ${(figure[role] ?? 0).toFixed(1)}`;
  const roles = ["web", "core", "x", "rest", ...(figure.feed !== undefined ? ["feed"] : [])];
  return (
    `${roles.map(part).join(", ")}, whole ${whole(figure).toFixed(1)} %, ` +
    `${figure.frames.toFixed(1)} frames/s` +
    `${figure.batches !== undefined ? ` of ${figure.batches.toFixed(1)} batches/s` : ""}, ` +
    `web ${web_per_frame(figure).toFixed(2)} ms/frame`
  );
}

const of = (list, pick) => median(list.map(pick));
const ratio = (a, b) => (a / Math.max(b, 0.01)).toFixed(2);
console.log(
  `\nReal window CPU${wayland ? " under sway (X: the compositor)" : ""}, % of one core, ` +
    `median of ${rounds} runs of ${seconds} s each (bar floor interleaved)` +
    `${Object.keys(extra_env).length ? `, both with ${process.env.BENCH_ENV}` : ""}` +
    `${Object.keys(floor_env).length ? `, the floor with ${process.env.BENCH_FLOOR_ENV}` : ""}` +
    `; load average at the runs: ${loads.join(" | ")}`,
);
for (const [name] of cases) {
  const { page, floor, copy, fed } = figures.get(name);
  const medians = (list) => ({
    web: of(list, (f) => f.web ?? 0),
    core: of(list, (f) => f.core ?? 0),
    x: of(list, (f) => f.x ?? 0),
    feed: of(list, (f) => f.feed ?? 0),
    whole: of(list, whole),
    frames: of(list, (f) => f.frames),
    web_per_frame: of(list, web_per_frame),
  });
  const [ours, bare, own, fed_own] = [medians(page), medians(floor), medians(copy), medians(fed)];
  // Each round's case against its own round's floor, the median of those and their range.
  const paired = (floors, pick) => {
    const ratios = page.map((figure, index) => pick(figure) / Math.max(pick(floors[index]), 0.01));
    const range = `${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}`;
    return `${median(ratios).toFixed(2)} (${range})`;
  };
  const pairs = (floors) =>
    `web ${paired(floors, (f) => f.web ?? 0)} whole ${paired(floors, whole)} ` +
    `frames ${paired(floors, (f) => f.frames)} web per frame ${paired(floors, web_per_frame)}`;
  const show = (m) =>
    `web ${m.web.toFixed(1)} core ${m.core.toFixed(1)} X ${m.x.toFixed(1)}` +
    `${m.feed > 0 ? ` feed ${m.feed.toFixed(1)}` : ""} whole ${m.whole.toFixed(1)}` +
    ` ${m.frames.toFixed(1)} frames/s web ${m.web_per_frame.toFixed(2)} ms/frame`;
  console.log(
    `${name.padEnd(30)} window ${show(ours)} | bar floor ${show(bare)} | ratio web ${ratio(ours.web, bare.web)} ` +
      `whole ${ratio(ours.whole, bare.whole)} | page floor ${show(own)} | ratio to it web ${ratio(ours.web, own.web)} ` +
      `whole ${ratio(ours.whole, own.whole)} | fed page floor ${show(fed_own)} | ratio to it ` +
      `web ${ratio(ours.web, fed_own.web)} core+feed ${ratio(ours.core, fed_own.core + fed_own.feed)} ` +
      `X ${ratio(ours.x, fed_own.x)} whole ${ratio(ours.whole, fed_own.whole)} frames ` +
      `${ratio(ours.frames, fed_own.frames)} web per frame ${ratio(ours.web_per_frame, fed_own.web_per_frame)}`,
  );
  console.log(
    `${"".padEnd(30)} round by round, median (range): to the fed page floor ${pairs(fed)} | ` +
      `to the page floor ${pairs(copy)} | to the bar floor ${pairs(floor)}`,
  );
}
