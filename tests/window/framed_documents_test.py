#!/usr/bin/env python3
"""Framed documents in the real program under the X server of scripts/test-env.sh: a page of the
program's own that runs a script, framed where the version history is, finds no token and gets no
command answered; a remote page in the news viewer cannot navigate its frame into the program's
main page or into any of its documents that the panels do not frame.
Usage: framed_documents_test.py PROGRAM FRAMED_PROGRAM"""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import accessible
import display

PROGRAM, FRAMED = sys.argv[1:3]
DATA_DIR = ("Library", "Application Support", "Sorvendale", "Tavilorne", "Surface")
REFUSED = "refused a command that did not come from the main window's page"
# The fixture's history offers what it found through each of three ways up to the bridge.
TRIES = 3
# Where the remote page tries to take its frame: the main page by its name, by the bare origin and
# by a path that falls back to it, and documents of the program's own that no panel frames.
TARGETS = ("tavilorne://app/index.html", "tavilorne://app/", "tavilorne://app/no-such-page",
           "tavilorne://app/favicon.svg", "tavilorne://app/start_colours.json")
ABOUT = "About Tavilorne Surface"
CLOSE = ("push button", "Close")
VERSION = ("push button", "35.1016")
# How long a navigation the frame was allowed would take to replace the remote page.
NAVIGATION_GRACE_MS = 1500

NEWS_PAGE = """<!doctype html><title>News</title><body><h1>Station news</h1><script>
  const targets = %s;
  function attempt(i) {
    if (i === targets.length) return;
    location.href = targets[i];
    setTimeout(() => fetch("/stayed?" + i).then(() => attempt(i + 1)), %d);
  }
  attempt(0);
</script></body>""" % (json.dumps(TARGETS), NAVIGATION_GRACE_MS)


class NewsServer(http.server.ThreadingHTTPServer):
    """The maker's web server on loopback: it serves the news page and notes each report of it."""

    def __init__(self):
        self.stayed = []
        super().__init__(("127.0.0.1", 0), NewsHandler)


class NewsHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/stayed?"):
            self.server.stayed.append(int(self.path.split("?", 1)[1]))
        body = NEWS_PAGE.encode() if self.path == "/news/index.html" else b""
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_HEAD = do_GET

    def log_message(self, *_):
        pass


def click(node):
    x, y = accessible.centre(node)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


class FramedDocumentsTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavilorne-framed-")
        self.env = display.fresh_environment(self.root)
        self.env["TAVILORNE_LOG"] = "warn"
        self.data = os.path.join(self.env["HOME"], *DATA_DIR)
        os.makedirs(self.data)
        self.process = None
        self.watch = None

    def tearDown(self):
        if self.watch is not None:
            self.watch.close()
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, program):
        self.errors = tempfile.TemporaryFile(mode="w+")
        self.addCleanup(self.errors.close)
        self.process = subprocess.Popen([program], env=self.env, stdout=subprocess.DEVNULL, stderr=self.errors)
        self.watch = accessible.FocusWatch(self.process.pid)
        window = display.visible_window(40)
        self.assertIsNotNone(window, "the window never showed")
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
        self.app = accessible.application(display.TITLE, self.process.pid, 20)
        self.assertIsNotNone(self.app, "the program is not on the accessibility bus")
        self.menu = accessible.wait_for(self.app, "combo box", "Menu", 40)
        self.assertIsNotNone(self.menu, "the top bar never showed")

    def error_output(self):
        self.errors.seek(0)
        return self.errors.read()

    def focus_on(self, role_and_name, dialog):
        found = self.watch.until(lambda node: accessible.role_and_name(node) == role_and_name
                                 and accessible.dialog_of(node) == dialog, 20)
        self.assertIsNotNone(found, f"{role_and_name} in {dialog}: focus is on {self.watch.describe()}")

    def open_from_menu(self, entry):
        click(self.menu)
        item = accessible.wait_for(self.app, "menu item", entry, 10)
        self.assertIsNotNone(item, f"the menu has no {entry}")
        click(item)

    def test_a_framed_page_of_our_own_that_runs_a_script_reaches_neither_token_nor_bridge(self):
        self.start(FRAMED)
        self.open_from_menu("About")
        # The version, right after the close button, opens the history.  It is reached by its key:
        # the bus reports a drawer's element where the drawer started to slide in, so a click as
        # soon as it shows can miss it.
        self.focus_on(CLOSE, ABOUT)
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        self.focus_on(VERSION, ABOUT)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        refusals = None
        deadline = time.monotonic() + 20
        while refusals is None and time.monotonic() < deadline:
            if self.error_output().count(REFUSED) >= TRIES:
                refusals = self.error_output().count(REFUSED)
            time.sleep(0.2)
        self.assertEqual(refusals, TRIES, f"not every try was refused: {self.error_output()}")
        settings = os.path.join(self.data, "settings.json")
        if os.path.exists(settings):
            with open(settings, encoding="utf-8") as file:
                self.assertNotIn("reached", json.load(file), "a framed page's save reached the settings file")

    def test_a_remote_frame_cannot_navigate_to_the_main_page_nor_to_documents_it_was_not_given(self):
        server = NewsServer()
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        with open(os.path.join(self.data, "surface.cfg"), "w", encoding="utf-8") as cfg:
            cfg.write(f"web_server = http://127.0.0.1:{server.server_address[1]}\n")
        self.start(PROGRAM)
        self.open_from_menu("News")
        deadline = time.monotonic() + 15 + len(TARGETS) * NAVIGATION_GRACE_MS / 1000
        while len(server.stayed) < len(TARGETS) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(server.stayed, list(range(len(TARGETS))),
                         f"the remote page left its frame after trying {TARGETS[len(server.stayed)]}"
                         if len(server.stayed) < len(TARGETS) else "")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
