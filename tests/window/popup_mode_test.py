#!/usr/bin/env python3
"""The window's own pop-ups (a select's list) follow the page's light or dark mode: dark in the
default dark mode, light at once after the user switches to light mode.  Runs the real program
under the X server of scripts/test-env.sh.  Usage: popup_mode_test.py PROGRAM"""
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import accessible
import display

PROGRAM = sys.argv[1]
# The mode list by its label and its chosen entry (WebKitGTK 2.40), or by its label alone (2.52).
MODE_LIST = ("Mode Desktop", "Mode")


def lightness(colour):
    return sum(int(colour[i:i + 2], 16) for i in (0, 2, 4)) / 3


class PopupModeTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavilorne-popup-")
        self.process = subprocess.Popen([PROGRAM], env=display.fresh_environment(self.root),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = display.visible_window(40)
        self.assertIsNotNone(window, "the window never showed")
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
        self.app = accessible.application(display.TITLE, self.process.pid, 20)
        self.assertIsNotNone(self.app, "the program is not on the accessibility bus")

    def tearDown(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def click(self, role, name):
        node = accessible.wait_for(self.app, role, name, 40)
        self.assertIsNotNone(node, f"no {role} {name!r}")
        x, y = accessible.centre(node)
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)

    def mode_list_background(self):
        """The background of the mode list's pop-up, opened and closed again."""
        before = set(display.popup_windows())
        self.click("combo box", MODE_LIST)
        deadline = time.monotonic() + 15
        opened = set()
        while not opened and time.monotonic() < deadline:
            opened = set(display.popup_windows()) - before
            time.sleep(0.1)
        self.assertTrue(opened, "the mode list never opened")
        colour = display.pixel(opened.pop(), 2, 2)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        return colour

    def test_the_mode_list_follows_the_mode(self):
        dark = self.mode_list_background()
        self.assertLess(lightness(dark), 96, f"the list is #{dark} in dark mode")
        self.click("push button", "Toggle light/dark")
        deadline = time.monotonic() + 15
        light = dark
        while lightness(light) < 160 and time.monotonic() < deadline:
            light = self.mode_list_background()
        self.assertGreaterEqual(lightness(light), 160, f"the list is still #{light} in light mode")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
