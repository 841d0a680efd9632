#!/usr/bin/env python3
"""A channel of the Desktop mix switched OFF, or its fader moved, a moment before the program ends
is in the settings file afterwards, whichever way the program ends (its window closed, Ctrl+Q,
SIGTERM), and the next start mixes it so: the channel is OFF, or at its new level, in the page and
on PGM.  Runs the real program under the X server and the PulseAudio server of
scripts/test-env.sh (the sine source Sine_A at 440 Hz, the null sink PGM_Out).
Usage: desktop_mix_exit_test.py PROGRAM CLOSE_REQUEST"""
import array
import json
import math
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

import accessible  # noqa: E402
import display  # noqa: E402

PROGRAM, CLOSE_REQUEST = sys.argv[1:3]
# Well inside the delay after which the page saves the mix by itself, with the time it takes to
# see the change on the accessibility bus.
END_AFTER_SECONDS = 0.05
STRIP = "Strip 1"
SOURCE_KEY = "in:Sine_A"
START_LEVEL_DB = -6.0
# What a channel OFF leaves on PGM, and how closely PGM follows a fader.
SILENCE_DBFS = -80.0
LEVEL_TOLERANCE_DB = 1.0


def end_by_close_request(program, window):
    subprocess.run([CLOSE_REQUEST, window], check=True, timeout=10)


def end_by_ctrl_q(program, window):
    subprocess.run(["xdotool", "key", "ctrl+q"], check=True, timeout=10)


def end_by_sigterm(program, window):
    program.process.send_signal(signal.SIGTERM)


def pgm_level():
    """The RMS level of PGM_Out over half a second, in dBFS."""
    with subprocess.Popen(["parec", "-d", "pgm_out.monitor", "--raw", "--format=s16le", "--rate=48000",
                           "--channels=2", "--latency-msec=20"], stdout=subprocess.PIPE) as recorder:
        try:
            data = recorder.stdout.read(48000 * 4)
        finally:
            recorder.kill()
    # The first part may still hold what the sink played before the recording started.
    samples = array.array("h", data[len(data) // 2 // 4 * 4:])
    if not samples:
        return -math.inf
    mean_square = sum(s * s for s in samples) / len(samples)
    return 10 * math.log10(mean_square / 32768.0 ** 2) if mean_square > 0 else -math.inf


def until_level(check, timeout):
    """The first PGM level within the time-out for which check holds, or the last one measured."""
    deadline = time.monotonic() + timeout
    while True:
        level = pgm_level()
        if check(level) or time.monotonic() >= deadline:
            return level


def pressed(node):
    return node.get_state_set().contains(Atspi.StateType.PRESSED)


class DesktopMixExitTest(unittest.TestCase):
    def strip(self, program):
        """The strip's ON key and fader in the program's page, once the stored mix is in them."""
        app = accessible.application(display.TITLE, program.process.pid, 20)
        self.assertIsNotNone(app, "the program is not on the accessibility bus")
        panel = accessible.wait_for(app, "panel", STRIP, 40)
        self.assertIsNotNone(panel, "the console never showed its first strip")
        on = accessible.wait_for(panel, "toggle button", "On", 10)
        fader = accessible.wait_for(panel, "slider", "Fader", 10)
        self.assertIsNotNone(on, "the strip has no ON key")
        self.assertIsNotNone(fader, "the strip has no fader")
        return on, fader

    def start(self, env):
        program = display.start(self, [PROGRAM], env)
        window = display.visible_window(40)
        self.assertIsNotNone(window, "the window never showed")
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
        return program, window

    def switch_off(self, on, fader):
        x, y = accessible.centre(on)
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)

    def pull_down(self, on, fader):
        fader.grab_focus()
        subprocess.run(["xdotool", "key", "shift+Down", "shift+Down"], check=True)

    def test_a_mix_change_just_before_the_end_is_kept_and_mixed_at_the_next_start(self):
        for change in (self.switch_off, self.pull_down):
            for end in (end_by_close_request, end_by_ctrl_q, end_by_sigterm):
                with self.subTest(change=change.__name__, end=end.__name__):
                    self.check_change_kept(change, end)

    def check_change_kept(self, change, end):
        root = tempfile.mkdtemp(prefix="tavilorne-mix-exit-")
        self.addCleanup(shutil.rmtree, root, True)
        env = display.fresh_environment(root)
        display.store_settings(env, {"desktopMix": {SOURCE_KEY: {"fader": START_LEVEL_DB, "on": True}}})
        program, window = self.start(env)
        on, fader = self.strip(program)
        self.assertIsNotNone(display.until(lambda: pressed(on), 20), "the stored ON never reached the strip")
        before = until_level(lambda level: level > -40, 15)
        self.assertGreater(before, -40, "the channel stored ON never sounded on PGM")

        change(on, fader)
        # The end follows the change as the page shows it, not as the keys or the click left here.
        shown = display.until(lambda: not pressed(on) if change == self.switch_off
                              else fader.get_current_value() < START_LEVEL_DB - 1, 10)
        self.assertIsNotNone(shown, "the page never showed the change")
        time.sleep(END_AFTER_SECONDS)
        end(program, window)
        self.assertEqual(program.process.wait(timeout=15), 0)
        with open(display.settings_file(env), encoding="utf-8") as file:
            stored = json.load(file).get("desktopMix", {}).get(SOURCE_KEY)
        self.assertIsNotNone(stored, "the mix is not in the settings file")
        if change == self.switch_off:
            self.assertEqual(stored, {"fader": START_LEVEL_DB, "on": False})
        else:
            self.assertTrue(stored["on"])
            self.assertLess(stored["fader"], START_LEVEL_DB - 1, f"the fader's move was not kept: {stored}")

        program, window = self.start(env)
        on, fader = self.strip(program)
        if change == self.switch_off:
            self.assertIsNone(display.until(lambda: pressed(on), 3), "the channel came back ON")
            level = until_level(lambda level: level < SILENCE_DBFS, 10)
            self.assertLess(level, SILENCE_DBFS, "the channel stored OFF sounds on PGM")
        else:
            value = display.until(lambda: fader.get_current_value() == stored["fader"], 20)
            self.assertIsNotNone(value, f"the strip shows {fader.get_current_value()} dB, not {stored['fader']}")
            expected = before + stored["fader"] - START_LEVEL_DB
            level = until_level(lambda level: abs(level - expected) < LEVEL_TOLERANCE_DB, 10)
            self.assertAlmostEqual(level, expected, delta=LEVEL_TOLERANCE_DB,
                                   msg="PGM does not follow the fader stored at the end")
        end_by_close_request(program, window)
        self.assertEqual(program.process.wait(timeout=15), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
