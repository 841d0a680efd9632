#!/usr/bin/env python3
"""A page that takes no events, in the real program under the X server of scripts/test-env.sh: its
web process is stopped for two minutes while a DHD core pushes meters at 100 Hz and an MCU
workstation (the npm rtpmidi peer) sends meters at 50 Hz, and now and then a message that is no
level.  The program's memory stays within a few MB of what it was; once the web process runs
again, the page gets every message that is no level, in order, and the latest level of each meter.
The page is a fixture that keeps what it was handed and saves it into the settings file.
Usage: stalled_page_test.py EVENTS_PROGRAM"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import display

PROGRAM = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "peers")
DHD_CORE = os.path.join(PEERS, "dhd", "core.js")
MIDI_PEER = os.path.join(PEERS, "rtpmidi", "peer.js")
STALL_SECONDS = 120
# What the program may grow by while the page takes nothing: its meters' latest levels and a few
# hundred other messages are a matter of kilobytes; the rest is the allocator's slack.
GROWTH_LIMIT_KB = 4096
STRIPS = 8
FADERS = 24


class Peer:
    """A node child speaking in lines; every line it writes is kept."""

    def __init__(self, args):
        self.process = subprocess.Popen(["node", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def wait_for(self, prefix, timeout):
        def seen():
            with self.lock:
                return next((line for line in self.lines if line.startswith(prefix)), None)
        return display.until(seen, timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


def descendants(pid):
    """The processes below pid, by their parent links in /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def command_name(pid):
    with open(f"/proc/{pid}/comm", encoding="utf-8") as comm:
        return comm.read().strip()


def resident_kb(pid):
    with open(f"/proc/{pid}/status", encoding="utf-8") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmRSS for {pid}")


class StalledPageTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavilorne-stalled-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.env = display.fresh_environment(self.root)
        self.dhd = Peer([DHD_CORE, "--cfg", json.dumps({"faderCount": FADERS, "meterHz": 100})])
        self.addCleanup(self.dhd.stop)
        self.mcu = Peer([MIDI_PEER])
        self.addCleanup(self.mcu.stop)
        listening = self.dhd.wait_for("LISTENING ", 10)
        self.assertTrue(listening, "the DHD core did not start")
        self.mcu.send("listen 5004 Workstation")
        self.assertTrue(self.mcu.wait_for("ready", 10), "the MCU peer did not start")
        self.settings = display.store_settings(
            self.env, {"feeds": {"dhd": "127.0.0.1:" + listening.split()[1], "mcu": "127.0.0.1"}})
        self.meters_running = True
        self.meter_thread = threading.Thread(target=self._mcu_meters, daemon=True)

    def _mcu_meters(self):
        """Eight strips' meter steps, each strip once every 20 ms, as a workstation sends them."""
        tick = 0
        while self.meters_running:
            tick += 1
            for strip in range(STRIPS):
                self.mcu.send(f"send 208 {strip * 16 + (tick + strip) % 13}")
            time.sleep(0.02)

    def record(self):
        try:
            with open(self.settings, encoding="utf-8") as file:
                return json.load(file).get("record")
        except (OSError, ValueError):
            return None

    def test_a_stopped_page_costs_bounded_memory_and_gets_every_message_and_the_latest_levels(self):
        program = display.start(self, [PROGRAM], self.env)
        self.assertTrue(display.visible_window(30), program.error_output())
        self.assertTrue(self.mcu.wait_for("synced", 20), "the MCU link did not stand")
        self.meter_thread.start()
        self.addCleanup(setattr, self, "meters_running", False)
        self.assertTrue(display.until(lambda: (self.record() or {}).get("dhdMeters") and
                                      len(self.record().get("mcuMeters", {})) == STRIPS, 20),
                        f"the page took no levels: {self.record()}")
        web = [pid for pid in descendants(program.process.pid) if command_name(pid).startswith("WebKitWebProces")]
        self.assertEqual(len(web), 1, "one web process")
        time.sleep(5)

        before = resident_kb(program.process.pid)
        os.kill(web[0], signal.SIGSTOP)
        self.addCleanup(os.kill, web[0], signal.SIGCONT)
        expected_dhd, expected_mcu, highest = [], [], before
        began = time.monotonic()
        for second in range(STALL_SECONDS):
            label = {"0": {"label": f"Take {second}"}}
            self.dhd.send(json.dumps({"push": label}))
            expected_dhd.append("dhd " + json.dumps(label, separators=(",", ":")))
            self.mcu.send(f"send 224 {second % 128} {second // 128}")
            expected_mcu.append(f"mcu 224 {second % 128} {second // 128}")
            highest = max(highest, resident_kb(program.process.pid))
            time.sleep(max(0.0, began + second + 1 - time.monotonic()))

        # The last levels of every meter, sent while the page still takes nothing.
        self.meters_running = False
        self.meter_thread.join()
        self.dhd.send(json.dumps({"cfg": {"meterHz": 0}}))
        time.sleep(0.2)
        final_mcu = {str(strip): (strip * 5 + 3) % 13 for strip in range(STRIPS)}
        for strip, step in final_mcu.items():
            self.mcu.send(f"send 208 {int(strip) * 16 + step}")
        final_dhd = {str(fader): {"meter": {"_input": [-fader - 0.5, -fader - 1.5]}} for fader in range(FADERS)}
        self.dhd.send(json.dumps({"push": final_dhd}))
        time.sleep(1)
        highest = max(highest, resident_kb(program.process.pid))
        os.kill(web[0], signal.SIGCONT)

        print(f"program resident: {before} kB when the web process stopped, {highest} kB at most while it was",
              file=sys.stderr)
        self.assertLessEqual(highest - before, GROWTH_LIMIT_KB,
                             f"the program grew from {before} kB to {highest} kB while the page took nothing")

        def caught_up():
            record = self.record() or {}
            return record.get("mcuMeters") == final_mcu and record.get("dhdMeters") == final_dhd and record
        record = display.until(caught_up, 30) or self.record()
        self.assertEqual(record.get("mcuMeters"), final_mcu, "the latest MCU levels")
        self.assertEqual(record.get("dhdMeters"), final_dhd, "the latest DHD levels")
        others = record.get("others", [])
        self.assertEqual([line for line in others if line.startswith("dhd ")], expected_dhd)
        self.assertEqual([line for line in others if not line.startswith("dhd ")], expected_mcu)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
