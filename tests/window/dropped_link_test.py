#!/usr/bin/env python3
"""A link dragged from another program and dropped onto the window never takes the main page's
place: not a page of the program's own (the version history of the framed fixture, whose script
reaches for the token and saves what it finds), nor a remote page.  Dropped onto the page or
onto a framed page, the main page stays as it was, the dropped page's script never runs, and the
settings file is unchanged.  Runs the real program under the X server of scripts/test-env.sh.
Usage: dropped_link_test.py FRAMED_PROGRAM DRAG_SOURCE"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import gi

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

import accessible  # noqa: E402
import display  # noqa: E402

PROGRAM, DRAG_SOURCE = sys.argv[1:3]
HISTORY = "tavilorne://app/history.html"
MANUAL = "tavilorne://app/manual/user_manual_en.html"
REMOTE = "remote"
# Where the other program's window shows, clear of the program's window at the screen's corner.
SOURCE_AT = (1500, 1000)
# A point of the console where no field is, and how long a taken drop would need to show.
ON_THE_PAGE = (700, 500)
SETTLE_SECONDS = 3
REFUSED = "refused a command"
ABOUT = "About Tavilorne Surface"
CLOSE = ("push button", "Close")
VERSION = ("push button", "35.1016")
REMOTE_PAGE = b"""<!doctype html><title>Dropped</title><body><script>
  fetch("/ran");
</script></body>"""


class RemoteServer(http.server.ThreadingHTTPServer):
    """A web server on loopback whose page reports that its script ran."""

    def __init__(self):
        self.requests = []
        super().__init__(("127.0.0.1", 0), RemoteHandler)


class RemoteHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.requests.append(self.path)
        body = REMOTE_PAGE if self.path == "/dropped.html" else b""
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *_):
        pass


def xdotool(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, timeout=10)


def drag(start, end):
    """Presses on start, moves there in steps as a hand would and lets go over end."""
    xdotool("mousemove", *start)
    xdotool("mousedown", 1)
    steps = 12
    for i in range(1, steps + 1):
        xdotool("mousemove", start[0] + (end[0] - start[0]) * i // steps,
                start[1] + (end[1] - start[1]) * i // steps)
        time.sleep(0.05)
    xdotool("mousemove", end[0] + 1, end[1] + 1)
    time.sleep(0.3)
    xdotool("mousemove", *end)
    time.sleep(0.3)
    xdotool("mouseup", 1)


class DroppedLinkTest(unittest.TestCase):
    def setUp(self):
        self.server = RemoteServer()
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)

    def start(self):
        root = tempfile.mkdtemp(prefix="tavilorne-drop-")
        self.addCleanup(shutil.rmtree, root, True)
        self.env = display.fresh_environment(root)
        self.env["TAVILORNE_LOG"] = "warn"
        self.program = display.start(self, [PROGRAM], self.env)
        window = display.visible_window(40)
        self.assertIsNotNone(window, "the window never showed")
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
        self.app = accessible.application(display.TITLE, self.program.process.pid, 20)
        self.assertIsNotNone(self.app, "the program is not on the accessibility bus")
        self.assertIsNotNone(accessible.wait_for(self.app, "panel", "Strip 1", 40), "the console never showed")

    def end_program(self):
        if self.program.process.poll() is None:
            self.program.process.kill()
            self.program.process.wait()

    def settled_settings(self):
        """The settings file's text once the start has stopped writing it."""
        path = display.settings_file(self.env)
        last = None
        for _ in range(50):
            text = ""
            if os.path.exists(path):
                with open(path, encoding="utf-8") as file:
                    text = file.read()
            if text and text == last:
                return text
            last = text
            time.sleep(0.5)
        self.fail("the settings file never settled")

    def open_history(self):
        """The version history in its frame of the About drawer; where that frame shows."""
        watch = accessible.FocusWatch(self.program.process.pid)
        self.addCleanup(watch.close)
        menu = accessible.wait_for(self.app, "combo box", "Menu", 20)
        x, y = accessible.centre(menu)
        xdotool("mousemove", x, y, "click", 1)
        item = accessible.wait_for(self.app, "menu item", "About", 10)
        self.assertIsNotNone(item, "the menu has no About")
        x, y = accessible.centre(item)
        xdotool("mousemove", x, y, "click", 1)
        for wanted in (CLOSE, VERSION):
            found = watch.until(lambda node: accessible.role_and_name(node) == wanted
                                and accessible.dialog_of(node) == ABOUT, 20)
            self.assertIsNotNone(found, f"{wanted} in {ABOUT}: focus is on {watch.describe()}")
            if wanted == CLOSE:
                xdotool("key", "Tab")
        xdotool("key", "Return")
        history = accessible.wait_for(self.app, "document web", "Version History", 20)
        self.assertIsNotNone(history, "the version history never showed")
        self.assertIsNotNone(display.until(lambda: self.program.error_output().count(REFUSED) == 3, 20),
                             "the framed history's tries were not all refused")
        self.history_dialog = accessible.dialog_of(history)
        time.sleep(1)
        # The bus may hand the framed page a new element once it has loaded: the last one counts.
        return display.until(self.history_centre, 20)

    def history_centre(self):
        try:
            return accessible.centre(accessible.find(self.app, "document web", "Version History"))
        except (GLib.Error, AttributeError):
            return None

    def test_a_dropped_link_never_replaces_the_main_page(self):
        remote = f"http://127.0.0.1:{self.server.server_address[1]}/dropped.html"
        for uri, onto in ((HISTORY, "page"), (MANUAL, "page"), (REMOTE, "page"), (HISTORY, "history frame"),
                          (REMOTE, "history frame")):
            with self.subTest(uri=uri, onto=onto):
                self.server.requests.clear()
                self.start()
                try:
                    self.check_drop(remote if uri == REMOTE else uri, onto)
                finally:
                    self.end_program()

    def check_drop(self, uri, onto):
        target = self.open_history() if onto == "history frame" else ON_THE_PAGE
        settings = self.settled_settings()
        refused = self.program.error_output().count(REFUSED)
        with subprocess.Popen([sys.executable, DRAG_SOURCE, *map(str, SOURCE_AT), uri], stdout=subprocess.PIPE,
                              text=True) as source:
            try:
                self.assertEqual(source.stdout.readline(), "ready\n")
                drag((SOURCE_AT[0] + 80, SOURCE_AT[1] + 40), target)
                time.sleep(SETTLE_SECONDS)
            finally:
                source.kill()

        self.assertIsNone(self.program.process.poll(), "the program ended")
        # The drawer keeps the page behind it from the bus while it is open.
        if onto == "history frame":
            self.assertIsNotNone(accessible.find(self.app, "dialog", self.history_dialog),
                                 "the main page is gone or was loaded again: the open history is gone")
        else:
            self.assertIsNotNone(accessible.find(self.app, "combo box", "Menu"), "the main page is gone")
        self.assertNotIn("/ran", self.server.requests, "the dropped page's script ran")
        self.assertEqual(self.program.error_output().count(REFUSED), refused,
                         "the dropped page's script ran and reached for the bridge")
        self.assertEqual(self.settled_settings(), settings, "the settings file changed")

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
