#!/usr/bin/env python3
"""Start-up figures of the real program: time from process start to the main window being shown
(visible on the X server), and resident memory a few seconds after start-up, for the core process
alone and with the web view's helper processes.  Run under an X server, e.g.
    scripts/test-env.sh python3 bench/startup/startup_bench.py build/src/tavilorne-surface [runs]"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if parent == pid:
            found.append(int(entry))
    return found + [grandchild for child in found for grandchild in descendants(child)]


def one_run(program):
    root = tempfile.mkdtemp(prefix="tavilorne-bench-")
    env = dict(os.environ, HOME=root, XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CACHE_HOME=os.path.join(root, "cache"), XDG_CONFIG_HOME=os.path.join(root, "config"))
    started = time.monotonic()
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shown = None
    while time.monotonic() - started < 40:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tavilorne Surface$"],
                             capture_output=True, text=True).stdout
        if out.strip():
            shown = time.monotonic() - started
            break
        time.sleep(0.005)
    time.sleep(3)
    core = rss_kib(process.pid)
    total = core + sum(rss_kib(child) for child in descendants(process.pid))
    process.kill()
    process.wait()
    shutil.rmtree(root, ignore_errors=True)
    return shown, core, total


def main():
    program = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    results = [one_run(program) for _ in range(runs)]
    shown = [r[0] for r in results if r[0] is not None]
    print(f"runs: {runs}, window shown in {len(shown)}")
    if shown:
        print(f"start to window shown: median {statistics.median(shown) * 1000:.0f} ms, "
              f"min {min(shown) * 1000:.0f} ms, max {max(shown) * 1000:.0f} ms")
    print(f"resident memory 3 s after start, core process: median {statistics.median(r[1] for r in results) / 1024:.1f} MiB")
    print(f"resident memory with the web view's processes: median {statistics.median(r[2] for r in results) / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
