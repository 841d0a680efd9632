#!/usr/bin/env python3
"""The real program in a real window under the X server of scripts/test-env.sh.

Usage: window_test.py PROGRAM NOSHOW_PROGRAM CLOSE_REQUEST PROBE_PROGRAM
Each case starts from a fresh HOME and XDG folders inside a temporary folder."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM, NOSHOW, CLOSE_REQUEST, PROBE = sys.argv[1:5]
TITLE = "^Tavilorne Surface$"


def fresh_environment(root):
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_CACHE_HOME", "cache")):
        env[name] = os.path.join(root, sub)
        os.makedirs(env[name], exist_ok=True)
    return env


def visible_window(timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE],
                               capture_output=True, text=True)
        ids = found.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    return None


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


class Program:
    def __init__(self, env, executable=PROGRAM):
        self.stderr = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen([executable], env=env, stdout=subprocess.DEVNULL, stderr=self.stderr)

    def error_output(self):
        self.stderr.seek(0)
        return self.stderr.read()

    def close(self, window):
        subprocess.run([CLOSE_REQUEST, window], check=True)
        return self.process.wait(timeout=15)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.stderr.close()


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavilorne-window-")
        self.env = fresh_environment(self.root)
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            program.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, executable=PROGRAM):
        program = Program(self.env, executable)
        self.programs.append(program)
        return program

    def test_window_appears_refuses_small_sizes_and_closes_with_zero(self):
        program = self.start()
        window = visible_window(40)
        self.assertIsNotNone(window, "the main window never became visible")
        self.assertEqual(geometry(window), (1280, 800))
        time.sleep(1.5)  # let the page paint before the picture is taken
        shot = os.path.join(self.root, "window.png")
        subprocess.run(["import", "-window", window, shot], check=True)
        self.assertGreater(distinct_colours(shot), 8, "the window looks blank")
        subprocess.run(["xdotool", "windowsize", window, "800", "600"], check=True)
        time.sleep(1)
        width, height = geometry(window)
        self.assertGreaterEqual(width, 1280)
        self.assertGreaterEqual(height, 800)
        self.assertEqual(program.close(window), 0)

    def test_second_launch_exits_zero_and_brings_the_first_window_back(self):
        program = self.start()
        window = visible_window(40)
        self.assertIsNotNone(window)
        subprocess.run(["xdotool", "windowunmap", window], check=True)
        self.assertIsNone(visible_window(1))
        second = subprocess.run([PROGRAM], env=self.env, capture_output=True, timeout=20)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(visible_window(10), window)
        self.assertEqual(program.close(window), 0)

    def test_geometry_is_restored_at_the_next_start(self):
        program = self.start()
        window = visible_window(40)
        subprocess.run(["xdotool", "windowsize", window, "1500", "900"], check=True)
        subprocess.run(["xdotool", "windowmove", window, "40", "30"], check=True)
        time.sleep(1)
        self.assertEqual(program.close(window), 0)
        program = self.start()
        window = visible_window(40)
        self.assertEqual(geometry(window), (1500, 900))
        self.assertEqual(program.close(window), 0)

    def test_ctrl_q_quits_through_the_exit_path(self):
        program = self.start()
        window = visible_window(40)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
        subprocess.run(["xdotool", "key", "ctrl+q"], check=True)
        self.assertEqual(program.process.wait(timeout=15), 0)

    def test_a_sub_frame_of_another_origin_cannot_call_commands(self):
        program = self.start(PROBE)
        started = time.monotonic()
        window = visible_window(20)
        self.assertIsNotNone(window, "the page's own call never showed the window")
        self.assertGreaterEqual(time.monotonic() - started, 5.5, "the sub-frame reached the bridge")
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
    unittest.main(argv=sys.argv[:1], verbosity=2)
