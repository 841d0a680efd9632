#!/usr/bin/env python3
"""A right click in the version history or the user manual, framed by the main window's page as
their panels frame them, opens no context menu.  Runs the real window shell with a page that
holds both documents side by side under the X server of scripts/test-env.sh.
Usage: context_menu_test.py FRAMES_PROGRAM"""
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import display

PROGRAM = sys.argv[1]
MARK_COLOUR = "00ff00"
# After the frame has seen the click, how long a menu would still have to appear.
MENU_GRACE_SECONDS = 1.5


class ContextMenuTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavilorne-menu-")
        self.process = subprocess.Popen([PROGRAM], env=display.fresh_environment(self.root),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tearDown(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def test_a_right_click_in_either_frame_opens_no_menu(self):
        window = display.visible_window(40)
        self.assertIsNotNone(window, "the window never showed")
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
        before = set(display.popup_windows())
        # (frame, a point inside it, the point of its mark in the strip above the frames)
        for frame, click, mark in (("version history", (320, 400), (320, 8)),
                                   ("user manual", (960, 400), (960, 8))):
            with self.subTest(frame=frame):
                subprocess.run(["xdotool", "mousemove", "--window", window, str(click[0]), str(click[1]),
                                "click", "3"], check=True)
                self.assertTrue(display.wait_for_pixel(window, *mark, MARK_COLOUR, 15),
                                f"the right click never reached the {frame}")
                deadline = time.monotonic() + MENU_GRACE_SECONDS
                while time.monotonic() < deadline:
                    opened = set(display.popup_windows()) - before
                    self.assertFalse(opened, f"a right click in the {frame} opened a menu")
                    time.sleep(0.1)
                subprocess.run(["xdotool", "key", "Escape"], check=True)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
