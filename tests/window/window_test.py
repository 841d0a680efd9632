#!/usr/bin/env python3
"""The real program in a real window under the X server of scripts/test-env.sh.

Usage: window_test.py PROGRAM NOSHOW_PROGRAM CLOSE_REQUEST PROBE_PROGRAM [TEST_NAME...]
Runs the named cases of WindowTest (every case without a name).  Each case starts from a fresh
HOME and XDG folders inside a temporary folder.  Every check waits for what it checks, up to a
time limit."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import display

PROGRAM, NOSHOW, CLOSE_REQUEST, PROBE = sys.argv[1:5]
CASES = sys.argv[5:]
REFUSED = "refused a command that did not come from the main window's page"


def geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "Geometry:" in line:
            width, height = line.split()[-1].split("x")
            return int(width), int(height)
    return None


def distinct_colours(png):
    out = subprocess.run(["identify", "-format", "%k", png], capture_output=True, text=True).stdout
    return int(out.strip() or 0)


def at_least(size, least):
    return size is not None and size[0] >= least[0] and size[1] >= least[1]


class Program(display.Program):
    def close(self, window):
        sent = subprocess.run([CLOSE_REQUEST, window], capture_output=True, text=True)
        if sent.returncode != 0:
            state = "runs" if self.process.poll() is None else f"ended with {self.process.poll()}"
            raise AssertionError(f"close request to {window} failed: {sent.stderr}; the program {state}; "
                                 f"its standard error: {self.error_output()}")
        return self.process.wait(timeout=15)


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavilorne-window-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.env = display.fresh_environment(self.root)

    def start(self, executable=PROGRAM):
        return display.start(self, [executable], self.env, Program)

    def test_window_appears_refuses_small_sizes_and_closes_with_zero(self):
        program = self.start()
        window = display.visible_window(40)
        self.assertIsNotNone(window, "the main window never became visible")
        self.assertEqual(geometry(window), (1280, 800))
        shot = os.path.join(self.root, "window.png")

        def painted():
            subprocess.run(["import", "-window", window, shot], check=True)
            return distinct_colours(shot) > 8

        self.assertTrue(display.until(painted, 30), "the window stays blank")
        # The X server has taken the smaller size when xdotool returns (there is no window manager
        # to refuse it), so a size of at least 1280 x 800 seen afterwards is the program's answer.
        subprocess.run(["xdotool", "windowsize", window, "800", "600"], check=True)
        self.assertTrue(display.until(lambda: at_least(geometry(window), (1280, 800)), 10), geometry(window))
        self.assertEqual(program.close(window), 0)

    def test_second_launch_exits_zero_and_brings_the_first_window_back(self):
        program = self.start()
        window = display.visible_window(40)
        self.assertIsNotNone(window)
        subprocess.run(["xdotool", "windowunmap", window], check=True)
        self.assertTrue(display.until(lambda: display.shown_window() is None, 10), "the window stays visible")
        second = subprocess.run([PROGRAM], env=self.env, capture_output=True, timeout=20)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(display.visible_window(10), window)
        self.assertEqual(program.close(window), 0)

    def test_geometry_is_restored_at_the_next_start(self):
        program = self.start()
        window = display.visible_window(40)
        self.assertIsNotNone(window)
        subprocess.run(["xdotool", "windowsize", window, "1500", "900"], check=True)
        # The program sees the new size before the close request, which the X server delivers after it.
        self.assertTrue(display.until(lambda: geometry(window) == (1500, 900), 10), geometry(window))
        self.assertEqual(program.close(window), 0)
        geometry_file = os.path.join(self.env["XDG_DATA_HOME"], "ch.sorvendale.tavilorne.surface",
                                     "window-state.json")
        self.assertTrue(os.path.exists(geometry_file), "no window-geometry file after the close")
        program = self.start()
        window = display.visible_window(40)
        self.assertIsNotNone(window)
        self.assertEqual(geometry(window), (1500, 900))
        self.assertEqual(program.close(window), 0)

    def test_ctrl_q_quits_through_the_exit_path(self):
        program = self.start()
        window = display.visible_window(40)
        self.assertIsNotNone(window)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
        subprocess.run(["xdotool", "key", "ctrl+q"], check=True)
        self.assertEqual(program.process.wait(timeout=15), 0)

    def test_sigint_and_sigterm_quit_through_the_exit_path(self):
        # The same exit as closing the window: code 0, the window's state saved, the exit hook run
        # (it ends the MCU sessions, which says goodbye to every peer).
        self.env["TAVILORNE_LOG"] = "info"
        geometry_file = os.path.join(self.env["XDG_DATA_HOME"], "ch.sorvendale.tavilorne.surface",
                                     "window-state.json")
        for number, size in ((signal.SIGINT, (1500, 900)), (signal.SIGTERM, (1400, 850))):
            with self.subTest(signal.Signals(number).name):
                program = self.start()
                window = display.visible_window(40)
                self.assertIsNotNone(window)
                subprocess.run(["xdotool", "windowsize", window, *map(str, size)], check=True)
                self.assertTrue(display.until(lambda: geometry(window) == size, 10), geometry(window))
                # The program takes the new size from the X server's event, which it reads soon after.
                time.sleep(1)
                program.process.send_signal(number)
                self.assertEqual(program.process.wait(timeout=15), 0, program.error_output())
                with open(geometry_file, encoding="utf-8") as file:
                    saved = json.load(file)["main"]
                self.assertEqual((saved["width"], saved["height"]), size, saved)
                self.assertIn("session(s) ended, BY sent to every connected peer", program.error_output())

    def test_a_sub_frame_of_another_origin_cannot_call_commands(self):
        # The sub-frame makes three tries before the page itself asks for the window; each try
        # that is refused leaves a warning, so three warnings mean that no try got through.
        self.env["TAVILORNE_LOG"] = "warn"
        program = self.start(PROBE)
        window = display.visible_window(30)
        self.assertIsNotNone(window, "the page's own call never showed the window")
        refusals = display.until(lambda: program.error_output().count(REFUSED) >= 3 and program.error_output(), 10)
        self.assertIsNotNone(refusals, program.error_output())
        self.assertEqual(refusals.count(REFUSED), 3, refusals)
        self.assertEqual(program.close(window), 0)

    def test_a_page_that_never_asks_for_its_window_ends_with_five(self):
        started = time.monotonic()
        program = self.start(NOSHOW)
        code = program.process.wait(timeout=90)
        elapsed = time.monotonic() - started
        stderr = program.error_output()
        self.assertEqual(code, 5)
        self.assertTrue(44 <= elapsed <= 60, elapsed)
        self.assertTrue(stderr.startswith(
            "Tavilorne Surface could not bring up its window within 45 seconds and will close.\n\n"
            "Please start it again."), stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + [f"WindowTest.{case}" for case in CASES], verbosity=2)
