#!/usr/bin/env python3
"""The first frames of the main window, read back from the X server from the instant it maps,
show the stored theme's splash colour until the page paints: none of GTK's default light
background in the default dark theme, none of the dark start colour after a light theme was saved,
none of a light look the page's storage held after a settings file without one came back.
Usage: first_paint_test.py PROGRAM FIRST_FRAMES CLOSE_REQUEST"""
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import display

PROGRAM, FIRST_FRAMES, CLOSE_REQUEST = sys.argv[1:4]
GTK_DEFAULT_BACKGROUND = "f6f5f4"
DEFAULT_DARK_START = "1a1a15"
SOLLER_LIGHT = {"theme": "soller", "mode": "light"}
# Soller in light mode: the splash card, and the top bar at the window's corner once the shell shows.
SOLLER_LIGHT_CARD = "f1f1f1"
# What the X server holds for a window that nothing has drawn in yet.
NOTHING_DRAWN = "000000"
STORAGE_WRITTEN_SECONDS = 3


class FirstPaintTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavilorne-paint-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def start(self, env):
        return display.start(self, [PROGRAM], env)

    def first_frames(self, env, colour):
        """The frames from the map on, each as (milliseconds since the map, pixels of the colour,
        pixels unlike the corner, corner colour); the program is left running."""
        program, frames = display.first_frames(FIRST_FRAMES, colour, lambda: self.start(env))
        if frames is None:
            self.fail(f"the window was never mapped; program status {program.process.poll()}, "
                      f"its errors: {program.error_output()}")
        self.assertTrue(frames, "no frame was read")
        self.assertGreater(int(frames[-1][2]), 1000, "the page never painted")
        return program, frames

    def test_no_frame_shows_the_default_light_background(self):
        _, frames = self.first_frames(display.fresh_environment(self.root), GTK_DEFAULT_BACKGROUND)
        for at, light, _, corner in frames:
            self.assertEqual(int(light), 0, f"{light} light pixels {at} ms after the map (corner #{corner})")

    def run_in_the_light_theme(self):
        """A first run in Soller's light mode from a fresh home's settings file, closed once the
        page has kept it in its storage too, as the user's own choice would have; the home's
        environment."""
        env = display.fresh_environment(self.root)
        display.store_settings(env, SOLLER_LIGHT)
        program = self.start(env)
        window = display.visible_window(40)
        self.assertIsNotNone(window, "the first run's window never showed")
        self.assertTrue(display.wait_for_pixel(window, 0, 0, SOLLER_LIGHT_CARD, 30), "the light theme never showed")
        # The web view writes its storage to disk a moment after a change, as in any longer run.
        time.sleep(STORAGE_WRITTEN_SECONDS)
        subprocess.run([CLOSE_REQUEST, window], check=True, timeout=10)
        self.assertEqual(program.process.wait(timeout=15), 0)
        return env

    def test_after_a_light_theme_was_saved_no_frame_shows_the_dark_start_colour(self):
        # The second start is the one watched.
        env = self.run_in_the_light_theme()
        _, frames = self.first_frames(env, DEFAULT_DARK_START)
        for at, dark, _, corner in frames:
            self.assertEqual(int(dark), 0, f"{dark} pixels of the dark start colour {at} ms after the map")
        corners = {corner for *_, corner in frames}
        self.assertIn(SOLLER_LIGHT_CARD, corners, "the window never showed the light splash colour")
        self.assertLessEqual(corners, {NOTHING_DRAWN, SOLLER_LIGHT_CARD}, "the window showed another colour")

    def test_after_a_backup_of_the_settings_file_comes_back_the_page_starts_as_the_window_does(self):
        # A run in Soller's light mode leaves it in the page's storage too; then a settings file
        # from before any choice comes back from a backup.  The window starts in the default dark
        # colour of that file, and so must the page: never in the light card its storage held.
        env = self.run_in_the_light_theme()
        display.store_settings(env, {"coresList": []})

        _, frames = self.first_frames(env, SOLLER_LIGHT_CARD)
        for at, light, _, corner in frames:
            self.assertEqual(int(light), 0, f"{light} pixels of the light card {at} ms after the map (corner #{corner})")
        self.assertIn(DEFAULT_DARK_START, {corner for *_, corner in frames}, "the window never showed the dark start")

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
