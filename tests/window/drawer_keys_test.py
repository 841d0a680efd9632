#!/usr/bin/env python3
"""Keys in the drawers of the real program, pressed with xdotool in its window under the X server of
scripts/test-env.sh and followed on the accessibility bus: Shift+Tab from a drawer's first element
wraps to its last, and Escape after a click in the version history's or the user manual's text
closes it and gives the focus back.
With "wayland", the window is on the headless sway of scripts/wayland-env.sh instead, the keys come
from a virtual keyboard (wtype) and the clicks from a virtual pointer (POINTER_CLICK).
Usage: drawer_keys_test.py PROGRAM [wayland POINTER_CLICK] [TEST_NAME...]"""
import shutil
import subprocess
import sys
import tempfile
import unittest

import accessible
import display
import wayland

PROGRAM = sys.argv[1]
WAYLAND = sys.argv[2:3] == ["wayland"]
POINTER_CLICK = sys.argv[3] if WAYLAND else None
CASES = sys.argv[4:] if WAYLAND else sys.argv[2:]
ABOUT = "About Tavilorne Surface"
CLOSE = ("push button", "Close")
MANUAL = "User Manual"
MANUAL_PAGE = MANUAL
MANUAL_TEXT_TOP = 266
HISTORY_BACKGROUND = "131924"
# Where the history's page starts below the drawer's header.
HISTORY_TOP = 53


def click_in(window, x, y):
    """A click at x, y inside the window."""
    if WAYLAND:
        rect = window["rect"]
        subprocess.run([POINTER_CLICK, str(rect["x"] + x), str(rect["y"] + y), *map(str, wayland.screen_size())],
                       check=True, env=wayland.client_environment(), timeout=10)
        return
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"], check=True)


def click(node, window):
    x, y = accessible.centre(node)
    if WAYLAND:
        # A Wayland client does not know where its window is: the bus's "screen" is the window.
        click_in(window, x, y)
        return
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def key(name):
    if WAYLAND:
        *modifiers, last = name.split("+")
        command = ["wtype", "-s", "500"]
        for modifier in modifiers:
            command += ["-M", modifier]
        command += ["-k", last]
        for modifier in modifiers:
            command += ["-m", modifier]
        # The virtual keyboard lives only while wtype runs: it waits until the window has it.
        subprocess.run(command, check=True, env=wayland.client_environment(), timeout=10)
        return
    subprocess.run(["xdotool", "key", name], check=True)


class DrawerKeysTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavilorne-keys-")
        env = wayland.wayland_environment(self.root) if WAYLAND else display.fresh_environment(self.root)
        self.process = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.watch = accessible.FocusWatch(self.process.pid)
        if WAYLAND:
            self.window = wayland.visible_window(self.process.pid, 40)
            self.assertIsNotNone(self.window, "the window never showed")
            wayland.sway(f"[pid={self.process.pid}] focus")
        else:
            self.window = display.visible_window(40)
            self.assertIsNotNone(self.window, "the window never showed")
            subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True, timeout=10)
        self.app = accessible.application(display.TITLE, self.process.pid, 20)
        self.assertIsNotNone(self.app, "the program is not on the accessibility bus")
        self.menu = accessible.wait_for(self.app, "combo box", "Menu", 40)
        self.assertIsNotNone(self.menu, "the top bar never showed")

    def tearDown(self):
        self.watch.close()
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def focus_on(self, role_and_name, dialog, what):
        found = self.watch.until(lambda node: accessible.role_and_name(node) == role_and_name
                                 and accessible.dialog_of(node) == dialog, 10)
        self.assertIsNotNone(found, f"{what}: focus is on {self.watch.describe()}")

    def open_from_menu(self, entry, dialog):
        click(self.menu, self.window)
        item = accessible.wait_for(self.app, "menu item", entry, 10)
        self.assertIsNotNone(item, f"the menu has no {entry}")
        click(item, self.window)
        self.focus_on(CLOSE, dialog, f"{dialog} opened")

    def test_shift_tab_from_the_first_element_wraps_to_the_last(self):
        # (menu entry, dialog, its last element or None where the content decides it)
        for entry, dialog, last in (("About", ABOUT, ("push button", "EULA")),
                                    ("Configuration", "Configuration", None)):
            with self.subTest(dialog=dialog):
                self.open_from_menu(entry, dialog)
                key("shift+Tab")
                found = self.watch.until(lambda node: accessible.role_and_name(node) != CLOSE
                                         and accessible.dialog_of(node) == dialog, 10)
                self.assertIsNotNone(found, f"Shift+Tab left focus on {self.watch.describe()}")
                if last is not None:
                    self.assertEqual(accessible.role_and_name(found), last)
                # Tab from the last element wraps to the first, so Shift+Tab reached the last.
                key("Tab")
                self.focus_on(CLOSE, dialog, "Tab from the element Shift+Tab reached")
                key("Escape")
                self.focus_on(("combo box", "Menu"), None, f"{dialog} closed")

    def test_escape_after_a_click_in_the_history_text_closes_it(self):
        self.open_from_menu("About", ABOUT)
        # The version, right after the close button, opens the history.
        key("Tab")
        self.focus_on(("push button", "35.1016"), ABOUT, "Tab from the close button")
        key("Return")
        self.focus_on(CLOSE, "Version History", "the history opened")
        # The history's page fills the panel, 380 pixels wide at the window's right edge, once it
        # has slid in: the click waits until the window shows the page's background in the page's
        # left margin.  (The bus reports a sliding element where it started.)
        if WAYLAND:
            width, height = wayland.size(self.window)
            shown = wayland.wait_for_pixel(self.window, width - 370, height // 2, HISTORY_BACKGROUND,
                                           wayland.client_environment(), 30)
        else:
            width, height = display.size(self.window)
            shown = display.wait_for_pixel(self.window, width - 370, height // 2, HISTORY_BACKGROUND, 30)
        self.assertTrue(shown, "the history never showed in its panel")
        # A click on the newest version number, at the top of the page, puts the focus into the page;
        # Escape is then pressed in the page.
        click_in(self.window, width - 340, HISTORY_TOP + 42)
        self.assertTrue(self.watch.until_caret_in("Version History", 10),
                        f"the click did not reach the history's text: {self.watch.describe()}")
        key("Escape")
        self.focus_on(CLOSE, ABOUT, "Escape in the history's text")
        key("Escape")
        self.focus_on(("combo box", "Menu"), None, "About closed")

    def test_escape_after_a_click_in_the_manual_text_closes_it(self):
        self.open_from_menu("User Manual", MANUAL)
        # The manual's page once it has loaded in the viewer: a click on the first paragraph of its
        # overview (the viewer is centred in the window, the overview's text begins 266 pixels
        # from the window's top) puts the focus into the page, where Escape is then pressed.
        self.assertIsNotNone(accessible.wait_for(self.app, "heading", "Overview", 30),
                             "the manual never showed its first section")
        width, _ = wayland.size(self.window) if WAYLAND else display.size(self.window)
        click_in(self.window, width // 2, MANUAL_TEXT_TOP + 24)
        self.assertTrue(self.watch.until_caret_in(MANUAL_PAGE, 10),
                        f"the click did not reach the manual's text: {self.watch.describe()}")
        key("Escape")
        self.focus_on(("combo box", "Menu"), None, "Escape in the manual's text")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + [f"DrawerKeysTest.{case}" for case in CASES], verbosity=2)
