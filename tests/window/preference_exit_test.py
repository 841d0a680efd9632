#!/usr/bin/env python3
"""A light/dark choice made a moment before the program ends is in the settings file afterwards,
whichever way the program ends (its window closed, Ctrl+Q, SIGTERM), and the next start paints no
frame in the other mode's colour.  Runs the real program under the X server of
scripts/test-env.sh.  Usage: preference_exit_test.py PROGRAM FIRST_FRAMES CLOSE_REQUEST"""
import json
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import accessible
import display

PROGRAM, FIRST_FRAMES, CLOSE_REQUEST = sys.argv[1:4]
# The default theme's start colour in dark mode, and its card in light mode, which its top bar shows at
# the window's corner too.
DARK_START = "1a1a15"
LIGHT_CARD = "f3f1ea"


def end_by_close_request(program, window):
    subprocess.run([CLOSE_REQUEST, window], check=True, timeout=10)


def end_by_ctrl_q(program, window):
    subprocess.run(["xdotool", "key", "ctrl+q"], check=True, timeout=10)


def end_by_sigterm(program, window):
    program.process.send_signal(signal.SIGTERM)


class PreferenceExitTest(unittest.TestCase):
    def start(self, env):
        return display.start(self, [PROGRAM], env)

    def test_a_mode_picked_just_before_the_end_is_kept_and_starts_the_next_run(self):
        for end in (end_by_close_request, end_by_ctrl_q, end_by_sigterm):
            with self.subTest(end=end.__name__):
                root = tempfile.mkdtemp(prefix="tavilorne-exit-")
                self.addCleanup(shutil.rmtree, root, True)
                env = display.fresh_environment(root)
                program = self.start(env)
                window = display.visible_window(40)
                self.assertIsNotNone(window, "the window never showed")
                subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
                app = accessible.application(display.TITLE, program.process.pid, 20)
                self.assertIsNotNone(app, "the program is not on the accessibility bus")
                toggle = accessible.wait_for(app, "push button", "Toggle light/dark", 40)
                self.assertIsNotNone(toggle, "the top bar never showed the light/dark toggle")
                x, y = accessible.centre(toggle)
                subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
                # The choice is made once the page shows it: on a busy machine the click can still be on
                # its way to the page when a fixed pause ends.  The end follows at once, as a rule well
                # inside the delay after which the page saves a preference by itself, so that what keeps
                # the choice is the save the exit asks for.
                self.assertTrue(display.wait_for_pixel(window, 0, 0, LIGHT_CARD, 10), "the page never turned light")
                end(program, window)
                self.assertEqual(program.process.wait(timeout=15), 0)
                with open(display.settings_file(env), encoding="utf-8") as file:
                    self.assertEqual(json.load(file).get("mode"), "light")

                started, frames = display.first_frames(FIRST_FRAMES, DARK_START, lambda: self.start(env))
                self.assertIsNotNone(frames, "the next start's window was never mapped")
                self.assertGreater(int(frames[-1][2]), 1000, "the next start's page never painted")
                for at, dark, _, corner in frames:
                    self.assertEqual(int(dark), 0, f"{dark} pixels of the dark start colour {at} ms after the map")
                self.assertIn(LIGHT_CARD, {corner for *_, corner in frames}, "the next start never showed light")
                next_window = display.visible_window(40)
                self.assertIsNotNone(next_window, "the next start's window never showed")
                end_by_close_request(started, next_window)
                self.assertEqual(started.process.wait(timeout=15), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
