#!/usr/bin/env python3
"""The first frames of the main window, read back from the X server from the instant it maps,
show none of GTK's default light background in the default dark theme: a start does not flash
light before the page paints.  Usage: first_paint_test.py PROGRAM FIRST_FRAMES"""
import shutil
import subprocess
import sys
import tempfile
import unittest

import display

PROGRAM, FIRST_FRAMES = sys.argv[1:3]
GTK_DEFAULT_BACKGROUND = "f6f5f4"


class FirstPaintTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavilorne-paint-")
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def test_no_frame_shows_the_default_light_background(self):
        watcher = subprocess.Popen([FIRST_FRAMES, display.TITLE, GTK_DEFAULT_BACKGROUND, "40"],
                                   stdout=subprocess.PIPE, text=True)
        self.processes.append(watcher)
        self.assertEqual(watcher.stdout.readline(), "ready\n")
        errors = tempfile.TemporaryFile(mode="w+")
        program = subprocess.Popen([PROGRAM], env=display.fresh_environment(self.root),
                                   stdout=subprocess.DEVNULL, stderr=errors)
        self.processes.append(program)
        out, _ = watcher.communicate(timeout=60)
        if watcher.returncode != 0:
            errors.seek(0)
            self.fail(f"the window was never mapped; program status {program.poll()}, its errors: {errors.read()}")
        # "milliseconds since map, pixels of the light grey, pixels unlike the corner, corner colour"
        frames = [line.split() for line in out.splitlines()]
        self.assertTrue(frames, "no frame was read")
        for at, light, _, corner in frames:
            self.assertEqual(int(light), 0, f"{light} light pixels {at} ms after the map (corner #{corner})")
        self.assertGreater(int(frames[-1][2]), 1000, "the page never painted")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
