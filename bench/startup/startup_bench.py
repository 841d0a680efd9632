#!/usr/bin/env python3
"""Start-up of the real program against its floor, the smallest GTK 3 + WebKitGTK window that
loads a blank page, interleaved in the same run (the order turns each round): the time from
process start to the window's map on the X server (seen through its MapNotify event), and the
core process's resident memory 3 s after the start.  Prints both medians and the ratios.
A second floor keeps the same window hidden until its blank page asks for it, as the program's
window stays hidden until its page asks: the difference of the two floors is what waiting for
the web process and a first script costs before any of the program's own work.
Run under an X server, e.g.
    scripts/test-env.sh python3 bench/startup/startup_bench.py build [runs]"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SETTLE_SECONDS = 3


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(command, title, watcher):
    root = tempfile.mkdtemp(prefix="tavilorne-bench-")
    env = dict(os.environ, HOME=root, XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CACHE_HOME=os.path.join(root, "cache"), XDG_CONFIG_HOME=os.path.join(root, "config"))
    watch = subprocess.Popen([watcher, title, "40"], stdout=subprocess.PIPE, text=True)
    assert watch.stdout.readline() == "ready\n"
    started = time.monotonic()
    process = subprocess.Popen([command], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = watch.stdout.readline().strip()
    watch.wait()
    shown = float(mapped) - started if mapped else None
    time.sleep(max(0.0, started + SETTLE_SECONDS - time.monotonic()))
    core = rss_kib(process.pid)
    process.kill()
    process.wait()
    shutil.rmtree(root, ignore_errors=True)
    return shown, core


def report(name, results):
    shown = [r[0] for r in results if r[0] is not None]
    rss = statistics.median(r[1] for r in results) / 1024
    line = f"{name}: window shown in {len(shown)} of {len(results)}"
    if shown:
        line += (f", start to window median {statistics.median(shown) * 1000:.0f} ms "
                 f"(min {min(shown) * 1000:.0f}, max {max(shown) * 1000:.0f})")
    print(f"{line}, core RSS median {rss:.1f} MiB")
    return (statistics.median(shown) if shown else None), rss


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    program = os.path.join(build, "src", "tavilorne-surface")
    floor = os.path.join(build, "bench", "startup", "startup_floor")
    asked = os.path.join(build, "bench", "startup", "startup_floor_asked")
    watcher = os.path.join(build, "bench", "startup", "startup_map_watch")
    commands = [(program, "Tavilorne Surface"), (floor, "Startup Floor"), (asked, "Startup Floor")]
    results = {command: [] for command, _ in commands}
    for i in range(runs):
        for command, title in commands[i % 3:] + commands[:i % 3]:
            results[command].append(one_run(command, title, watcher))
    print(f"{runs} runs each, interleaved; RSS {SETTLE_SECONDS} s after the start")
    floor_shown, floor_rss = report("floor  ", results[floor])
    asked_shown, asked_rss = report("floor, window asked for by its page", results[asked])
    shown, rss = report("program", results[program])
    if shown is not None and floor_shown is not None:
        print(f"program - floor: {(shown - floor_shown) * 1000:+.0f} ms to the window, "
              f"ratio {shown / floor_shown:.2f}; core RSS ratio {rss / floor_rss:.2f}")
    if asked_shown is not None and floor_shown is not None:
        print(f"asked floor - floor: {(asked_shown - floor_shown) * 1000:+.0f} ms to the window, "
              f"core RSS ratio {asked_rss / floor_rss:.2f}")
    if shown is not None and asked_shown is not None:
        print(f"program - asked floor: {(shown - asked_shown) * 1000:+.0f} ms to the window, "
              f"ratio {shown / asked_shown:.2f}; core RSS ratio {rss / asked_rss:.2f}")


if __name__ == "__main__":
    main()
