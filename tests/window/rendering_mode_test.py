#!/usr/bin/env python3
"""The real window shows the same pixels whichever way the web view draws: with compositing, without
it, and in the mode the program picks for this machine.  A console of 24 strips with fixed meter
levels from the scripted DHD core, screenshot from the X server in each mode (with "wayland", from
the headless sway of scripts/wayland-env.sh, whose clients' GL is Mesa's software rasteriser).
Usage: rendering_mode_test.py PROGRAM DHD_CORE [wayland]
(TAVILORNE_SCREENSHOT_DIR, when set, keeps the shots)"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import display
import wayland

PROGRAM, DHD_CORE = sys.argv[1:3]
WAYLAND = sys.argv[3:4] == ["wayland"]
# The engine's own switch: "1" draws without compositing, "0" keeps it.
# At most this many pixels (of 1280 × 800) may differ by more than a rounded shade.
ALLOWED_PIXELS = 1000
MODES = {"without compositing": {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"},
         "with compositing": {"WEBKIT_DISABLE_COMPOSITING_MODE": "0"},
         "picked for this machine": {}}


def levels(count):
    """Every number of lit segments from none to all, and between, on the strips' two columns."""
    return {str(key): {"meter": {"_input": [-40 + key * 2, -60 + key * 2.5]}} for key in range(count)}


def lit_share(png):
    """The share of the shot's pixels in the lit low tone."""
    share = subprocess.run(["convert", png, "-fuzz", "10%", "-fill", "black", "+opaque", "#22c55e", "-format",
                            "%[fx:mean]", "info:"], capture_output=True, text=True, check=True).stdout
    return float(share)


class RenderingModeTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavilorne-modes-")
        self.core = subprocess.Popen(["node", DHD_CORE, "--cfg", json.dumps({"faderCount": 24})],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = self.core.stdout.readline().split()[-1]

    def tearDown(self):
        self.core.kill()
        self.core.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def screenshot(self, name, variables):
        home = os.path.join(self.root, name.replace(" ", "-"))
        env = wayland.wayland_environment(home) if WAYLAND else display.fresh_environment(home)
        env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        env.update(variables)
        data = os.path.join(env["HOME"], "Library", "Application Support", "Sorvendale", "Tavilorne", "Surface")
        os.makedirs(data)
        surface = {"id": "dhd-1", "type": "dhd", "label": "Bench", "connMode": "dhd",
                   "host": f"127.0.0.1:{self.port}"}
        with open(os.path.join(data, "settings.json"), "w") as settings:
            json.dump({"coresList": [surface], "consoleFaders": {"dhd-1": 24}}, settings)
        program = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = wayland.visible_window(program.pid, 30) if WAYLAND else display.visible_window(30)
            self.assertIsNotNone(window, f"no window {name}")
            for line in self.core.stdout:
                if line.startswith("OPEN "):
                    break
            # The console asks for the fader list and then subscribes; a push after that stands.
            time.sleep(3)
            self.core.stdin.write(json.dumps({"push": levels(24)}) + "\n")
            self.core.stdin.flush()
            folder = os.environ.get("TAVILORNE_SCREENSHOT_DIR", self.root)
            png = os.path.join(folder, f"window-{name.replace(' ', '-')}.png")
            # Compositing through a software rasteriser can take many seconds to show the page:
            # the shot counts once it shows lit segments and stays the same for a second.
            deadline = time.monotonic() + 60
            previous = None
            while time.monotonic() < deadline:
                time.sleep(1)
                if WAYLAND:
                    wayland.screenshot(window, png, env)
                else:
                    subprocess.run(["import", "-window", window, png], check=True)
                with open(png, "rb") as shot:
                    pixels = shot.read()
                if pixels == previous and lit_share(png) > 0:
                    break
                previous = pixels
            return png
        finally:
            program.kill()
            program.wait()

    def test_every_mode_shows_the_same_console(self):
        shots = {name: self.screenshot(name, variables) for name, variables in MODES.items()}
        first_name, first = next(iter(shots.items()))
        self.assertGreater(lit_share(first), 0, "no meter segment is lit")
        for name, png in shots.items():
            # Rasterising on the GPU and on the processor may round an edge's shade apart; a
            # pixel counts as different when it is further apart than that.
            differing = subprocess.run(["compare", "-metric", "AE", "-fuzz", "12%", first, png, "null:"],
                                       capture_output=True, text=True).stderr.strip()
            self.assertLessEqual(float(differing), ALLOWED_PIXELS,
                                 f"{name} differs from {first_name} in {differing} pixels")

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
