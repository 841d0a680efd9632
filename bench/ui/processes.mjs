// CPU time of processes by role, read from /proc: the browser's renderers or the window's web
// process, the core, the X server and everything else a case runs, over one measuring window.

import { readdirSync, readFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const NETNS_RUN = join(root, "scripts", "netns-run.sh");

const CLOCK_TICKS = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim() || 100);

/** Every process now: pid → { parent, name, cmdline, ticks } (user + system, all threads). */
export function process_table() {
  const table = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").join(" ");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      table.set(Number(entry), {
        parent: Number(fields[1]),
        name,
        cmdline,
        ticks: Number(fields[11]) + Number(fields[12]),
      });
    } catch {
      // The process ended while the table was read.
    }
  }
  return table;
}

/** Whether `pid` lies below `ancestor` in `table`. */
export function descends_from(table, pid, ancestor) {
  for (let hops = 0, at = table.get(pid)?.parent; at !== undefined && at > 1 && hops < 16; hops++) {
    if (at === ancestor) return true;
    at = table.get(at)?.parent;
  }
  return false;
}

/** The process of that name started beside an ancestor of this process (scripts/test-env.sh). */
function started_beside(name, table) {
  const ancestors = new Set();
  for (let at = process.pid, hops = 0; at > 1 && hops < 16; hops++) {
    ancestors.add(at);
    at = table.get(at)?.parent ?? 0;
  }
  for (const [pid, entry] of table) if (entry.name === name && ancestors.has(entry.parent)) return pid;
  return undefined;
}

/** The Xvfb of this run. */
export const x_server_pid = (table = process_table()) => started_beside("Xvfb", table);

/** The sway of this run (scripts/wayland-env.sh). */
export const compositor_pid = (table = process_table()) => started_beside("sway", table);

/**
 * CPU of each role over `seconds`, in percent of one core. `roles(table)` names the pids of each
 * role at that moment (pid → role); a process that starts or ends inside the window counts what
 * it used inside it.
 */
export async function cpu_by_role(roles, seconds) {
  const first = process_table();
  const start = roles(first);
  const began = process.hrtime.bigint();
  await new Promise((done) => setTimeout(done, seconds * 1000));
  const last = process_table();
  const end = roles(last);
  const elapsed = Number(process.hrtime.bigint() - began) / 1e9;
  const used = {};
  for (const [pid, role] of end) {
    const before = start.has(pid) ? (first.get(pid)?.ticks ?? 0) : 0;
    used[role] = (used[role] ?? 0) + (last.get(pid).ticks - before);
  }
  for (const role of Object.keys(used)) used[role] = (100 * used[role]) / CLOCK_TICKS / elapsed;
  return used;
}

export function load_average() {
  return readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

/** Runs the calling script again inside a private network namespace with only loopback (the
 * RTP-MIDI ports are fixed) and exits with its status; returns at once inside it. */
export function run_in_private_network(script_url) {
  if (process.env.TVL_BENCH_NETNS) return;
  const script = [process.execPath, fileURLToPath(script_url), ...process.argv.slice(2)];
  const run = spawnSync(NETNS_RUN, script, {
    env: { ...process.env, TVL_BENCH_NETNS: "1" },
    stdio: "inherit",
  });
  process.exit(run.status ?? 1);
}
