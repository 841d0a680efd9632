#!/usr/bin/env python3
"""The real program in a real window under the headless sway of scripts/wayland-env.sh, through
GTK's Wayland backend and with no X server at all.  sway draws with its software renderer, so the
web engine's GL is Mesa's software rasteriser there.

Usage: wayland_test.py PROGRAM ACTIVATION_TOKEN [TEST_NAME...]
Runs the named cases of WaylandTest (every case without a name).  Each case starts from a fresh
HOME and XDG folders inside a temporary folder.  Every check waits for what it checks, up to a
time limit."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import display
import wayland

PROGRAM, ACTIVATION_TOKEN = sys.argv[1:3]
CASES = sys.argv[3:]
SOFTWARE_MODE = "software GL (swrast): drawing without compositing"
GEOMETRY = ("ch.sorvendale.tavilorne.surface", "window-state.json")
DEFAULT_DARK_START = "1a1a15"
SOLLER_LIGHT = {"theme": "soller", "mode": "light"}
# Soller in light mode: the splash card, and the top bar at the window's corner once the shell shows.
SOLLER_LIGHT_CARD = "f1f1f1"


class Program(display.Program):
    def window(self, timeout=40):
        node = wayland.visible_window(self.process.pid, timeout)
        if node is None:
            raise AssertionError(f"the main window never showed; its standard error: {self.error_output()}")
        return node

    def close(self):
        """A close request from the compositor, as its close button or key gives; the exit code."""
        wayland.sway(f"[pid={self.process.pid}] kill")
        return self.process.wait(timeout=15)


class WaylandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The compositor's own background: the window is listed a moment before its frame is on
        # the screen.
        cls.nothing_drawn = wayland.background()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavilorne-wayland-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.env = wayland.wayland_environment(self.root)

    def start(self):
        return display.start(self, [PROGRAM], self.env, Program)

    def test_window_appears_in_the_software_mode_and_closes_with_zero(self):
        self.env["TAVILORNE_LOG"] = "info"
        program = self.start()
        window = program.window()
        self.assertEqual(wayland.size(window), (1280, 800))
        shot = os.path.join(self.root, "window.png")

        def painted():
            wayland.screenshot(window, shot, self.env)
            return wayland.distinct_colours(shot) > 8

        self.assertTrue(display.until(painted, 30), "the window stays blank")
        # The probe asked the EGL display of the Wayland connection, which is Mesa's software one.
        self.assertIn(SOFTWARE_MODE, program.error_output())
        self.assertEqual(program.close(), 0)

    def test_second_launch_with_a_token_brings_the_window_back(self):
        # sway hides a window on a workspace that is not shown (it has no minimised state, and a
        # window in its scratchpad it brings back for nobody).
        # (the launch's variable for the token or None, whether the window comes back)
        cases = (("XDG_ACTIVATION_TOKEN", True),
                 ("DESKTOP_STARTUP_ID", True),
                 # The compositor raises nothing without a token: the token is what brings it back.
                 (None, False))
        program = self.start()
        pid = program.process.pid
        program.window()
        for variable, comes_back in cases:
            with self.subTest(token=variable):
                wayland.sway(f"[pid={pid}] move container to workspace 2")
                wayland.sway("workspace 1")
                self.assertTrue(display.until(lambda: not wayland.window_of(pid)["visible"], 10),
                                "the window stays visible")
                env = dict(self.env)
                if variable is not None:
                    # From a launcher's window that was clicked: a token without them may only mark
                    # the window urgent (sway 1.10).
                    token = subprocess.run([ACTIVATION_TOKEN, *map(str, wayland.screen_size())], env=env,
                                           capture_output=True, text=True,
                                           check=True, timeout=10).stdout.strip()
                    env[variable] = token
                second = subprocess.run([PROGRAM], env=env, capture_output=True, timeout=20)
                self.assertEqual(second.returncode, 0, second.stderr)
                shown = lambda: (lambda node: node["visible"] and node["focused"])(wayland.window_of(pid))
                if comes_back:
                    self.assertTrue(display.until(shown, 10), f"the window stays away: {wayland.window_of(pid)}")
                else:
                    self.assertFalse(display.until(shown, 3), "the window came back without a token")
                    wayland.sway("workspace 2")
                    self.assertTrue(display.until(shown, 10), "the window is lost")
        self.assertEqual(program.close(), 0)

    def test_geometry_keeps_a_position_stored_under_x11(self):
        # A compositor places the window itself: the size comes back, the position from an X11
        # session stays in the record for the next X11 session.
        geometry_file = os.path.join(self.env["XDG_DATA_HOME"], *GEOMETRY)
        os.makedirs(os.path.dirname(geometry_file))
        stored = {"main": {"width": 1500, "height": 900, "x": 120, "y": 80, "maximized": False,
                           "fullscreen": False}}
        with open(geometry_file, "w", encoding="utf-8") as file:
            json.dump(stored, file)
        program = self.start()
        window = program.window()
        self.assertEqual(wayland.size(window), (1500, 900))
        wayland.sway(f"[pid={program.process.pid}] resize set 1400 850")
        window = display.until(lambda: (lambda node: node if wayland.size(node) == (1400, 850) else None)(
            wayland.window_of(program.process.pid)), 10)
        self.assertIsNotNone(window, "the compositor never resized the window")
        # Until the program has drawn a frame at the new size, the compositor shows its own
        # background in the new corner; the program took the size before it drew.
        self.assertTrue(display.until(lambda: wayland.pixel(window, 1399, 849, self.env) != self.nothing_drawn, 10),
                        "the program never drew at the new size")
        self.assertEqual(program.close(), 0)
        with open(geometry_file, encoding="utf-8") as file:
            saved = json.load(file)["main"]
        self.assertEqual((saved["width"], saved["height"], saved.get("x"), saved.get("y")), (1400, 850, 120, 80),
                         saved)

    def test_first_frames_show_the_stored_theme(self):
        display.store_settings(self.env, SOLLER_LIGHT)
        # A first run takes the theme from the settings file and remembers it in the page's storage
        # too, as the user's own choice would have; the second start is the one watched.
        program = self.start()
        window = program.window()
        self.assertTrue(wayland.wait_for_pixel(window, 0, 0, SOLLER_LIGHT_CARD, self.env, 30),
                        "the light theme never showed")
        self.assertEqual(program.close(), 0)

        program = self.start()
        pid = program.process.pid
        # The compositor lists the window once its first frame is on the screen; from then on,
        # the corner is read until the page's own light top bar holds it for a second.
        window = display.until(lambda: wayland.window_of(pid), 40)
        self.assertIsNotNone(window, program.error_output())
        corners = []
        while len(corners) < 10 or corners[-10:] != [SOLLER_LIGHT_CARD] * 10:
            corners.append(wayland.pixel(window, 0, 0, self.env))
            self.assertLess(len(corners), 300, f"the corner never settled: {corners[-10:]}")
        self.assertNotIn(DEFAULT_DARK_START, corners, "the window showed the dark start colour")
        self.assertLessEqual(set(corners), {self.nothing_drawn, SOLLER_LIGHT_CARD},
                             f"the window showed other colours: {set(corners)}")
        self.assertEqual(program.close(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + [f"WaylandTest.{case}" for case in CASES], verbosity=2)
