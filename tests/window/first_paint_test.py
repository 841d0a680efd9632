#!/usr/bin/env python3
"""The first frames of the main window, read back from the X server from the instant it maps,
show the stored theme's splash colour until the page paints: none of GTK's default light
background in the default dark theme, none of the dark start colour after a light theme was saved,
none of a light look the page's storage held after a settings file without one came back.
Usage: first_paint_test.py PROGRAM FIRST_FRAMES CLOSE_REQUEST"""
import json
import os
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
# Soller in light mode: the splash card, and the top bar at the window's corner once the shell shows.
SOLLER_LIGHT_CARD = "f1f1f1"
# What the X server holds for a window that nothing has drawn in yet.
NOTHING_DRAWN = "000000"
STORAGE_WRITTEN_SECONDS = 3
DATA_DIR = ("Library", "Application Support", "Sorvendale", "Tavilorne", "Surface")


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

    def start(self, env):
        errors = tempfile.TemporaryFile(mode="w+")
        self.addCleanup(errors.close)
        program = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=errors)
        self.processes.append(program)
        return program, errors

    def first_frames(self, env, colour):
        """The frames from the map on, each as (milliseconds since the map, pixels of the colour,
        pixels unlike the corner, corner colour); the program is left running."""
        (program, errors), frames = display.first_frames(FIRST_FRAMES, colour, lambda: self.start(env))
        if frames is None:
            errors.seek(0)
            self.fail(f"the window was never mapped; program status {program.poll()}, its errors: {errors.read()}")
        self.assertTrue(frames, "no frame was read")
        self.assertGreater(int(frames[-1][2]), 1000, "the page never painted")
        return program, frames

    def test_no_frame_shows_the_default_light_background(self):
        _, frames = self.first_frames(display.fresh_environment(self.root), GTK_DEFAULT_BACKGROUND)
        for at, light, _, corner in frames:
            self.assertEqual(int(light), 0, f"{light} light pixels {at} ms after the map (corner #{corner})")

    def test_after_a_light_theme_was_saved_no_frame_shows_the_dark_start_colour(self):
        env = display.fresh_environment(self.root)
        data = os.path.join(env["HOME"], *DATA_DIR)
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as settings:
            json.dump({"theme": "soller", "mode": "light"}, settings)
        # A first run takes the theme from the settings file and remembers it in the page's
        # storage too, as the user's own choice would have; the second start is the one watched.
        program, _ = self.start(env)
        window = display.visible_window(40)
        self.assertIsNotNone(window, "the first run's window never showed")
        self.assertTrue(display.wait_for_pixel(window, 0, 0, SOLLER_LIGHT_CARD, 30), "the light theme never showed")
        subprocess.run([CLOSE_REQUEST, window], check=True, timeout=10)
        self.assertEqual(program.wait(timeout=15), 0)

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
        env = display.fresh_environment(self.root)
        data = os.path.join(env["HOME"], *DATA_DIR)
        os.makedirs(data)
        settings = os.path.join(data, "settings.json")
        with open(settings, "w", encoding="utf-8") as file:
            json.dump({"theme": "soller", "mode": "light"}, file)
        program, _ = self.start(env)
        window = display.visible_window(40)
        self.assertIsNotNone(window, "the first run's window never showed")
        self.assertTrue(display.wait_for_pixel(window, 0, 0, SOLLER_LIGHT_CARD, 30), "the light theme never showed")
        # The web view writes its storage to disk a moment after a change, as in any longer run.
        time.sleep(STORAGE_WRITTEN_SECONDS)
        subprocess.run([CLOSE_REQUEST, window], check=True, timeout=10)
        self.assertEqual(program.wait(timeout=15), 0)
        with open(settings, "w", encoding="utf-8") as file:
            json.dump({"coresList": []}, file)

        _, frames = self.first_frames(env, SOLLER_LIGHT_CARD)
        for at, light, _, corner in frames:
            self.assertEqual(int(light), 0, f"{light} pixels of the light card {at} ms after the map (corner #{corner})")
        self.assertIn(DEFAULT_DARK_START, {corner for *_, corner in frames}, "the window never showed the dark start")

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
