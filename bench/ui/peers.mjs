// What feeds the meters of the benchmarks' cases, wherever the page runs: a scripted DHD core
// pushing meters, the npm rtpmidi peer sending MCU meter messages, and 24 PulseAudio inputs whose
// loudness sweeps (on the PulseAudio of scripts/test-env.sh).

import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import { closeSync, constants, mkdtempSync, openSync, rmSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const DHD_CORE = join(root, "tests", "peers", "dhd", "core.js");
const MIDI_PEER = join(root, "tests", "peers", "rtpmidi", "peer.js");

/** A child speaking in lines; `wait_for` finds the next line matching a pattern. */
export function line_child(args) {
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

/** A DHD core with 24 faders pushing meters at `hz`; `surface` is the settings entry for it. */
export async function dhd_core(hz) {
  const core = line_child([DHD_CORE, "--cfg", JSON.stringify({ faderCount: 24, meterHz: hz })]);
  const port = (await core.wait_for(/^LISTENING (\d+)$/))[1];
  return {
    surface: { id: "dhd-1", type: "dhd", label: "Bench", connMode: "dhd", host: `127.0.0.1:${port}` },
    /** Settles once the page's link stands. */
    connected: () => core.wait_for(/^OPEN /, 20_000),
    stop: () => core.stop(),
  };
}

export const DESKTOP_SURFACE = {
  id: "desktop-1",
  type: "dhd",
  label: "Desktop",
  connMode: "desktop",
  host: "",
};

/** The npm rtpmidi peer on the MCU's port; `start_meters` sends 8 strips' meters at 50 Hz. */
export async function mcu_peer() {
  const peer = line_child([MIDI_PEER]);
  peer.send("listen 5004 Workstation");
  await peer.wait_for(/^ready/);
  let timer;
  return {
    surface: { id: "mcu-1", type: "dhd", label: "Bench", connMode: "mcu", host: "127.0.0.1" },
    synced: () => peer.wait_for(/^synced/, 20_000),
    start_meters() {
      let tick = 0;
      timer = setInterval(() => {
        tick++;
        for (let strip = 0; strip < 8; strip++) {
          const step = Math.round(6 + 6 * Math.sin(tick / 8 + strip));
          peer.send(`send 208 ${strip * 16 + step}`);
        }
      }, 20);
    },
    async stop() {
      clearInterval(timer);
      await peer.stop();
    },
  };
}

function pactl(...args) {
  const run = spawnSync("pactl", args, { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`pactl ${args.join(" ")}: ${run.stderr}`);
  return run.stdout.trim();
}

// 24 more inputs beside the environment's two sines, each a pipe source fed with a tone whose
// loudness sweeps slowly (a different phase on each), so that every desktop strip's meter moves.
// Returns the function that takes them away again.
export function desktop_inputs() {
  const RATE = 48000;
  const TICK_MS = 20;
  const modules = [];
  const feeds = [];
  const folder = mkdtempSync(join(tmpdir(), "tvl-bench-pipes-"));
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
  const timer = setInterval(feed, TICK_MS);
  return () => {
    clearInterval(timer);
    for (const fd of feeds) closeSync(fd);
    for (const module of modules) pactl("unload-module", module);
    rmSync(folder, { recursive: true, force: true });
  };
}
