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
IDENTIFIER = "ch.sorvendale.tavilorne.surface"
NOBODY = 65534
# Sits on a single-instance name (argv[1], abstract) as whoever runs it, until a line on standard
# input; then prints what it heard: how many connections came and what they sent.
STRANGER = """
import json, select, socket, sys
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind("\\0" + sys.argv[1])
listener.listen(8)
print("ready", flush=True)
connections, received = 0, b""
while True:
    readable = select.select([listener, sys.stdin], [], [])[0]
    if sys.stdin in readable:
        break
    client, _ = listener.accept()
    connections += 1
    client.settimeout(2)
    try:
        while chunk := client.recv(4096):
            received += chunk
    except OSError:
        pass
    client.close()
print(json.dumps({"connections": connections, "received": received.decode(errors="replace")}), flush=True)
"""


def web_processes(pid):
    """The program's web processes, however deep below it they run."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", encoding="utf-8") as file:
                    fields = file.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{entry}/comm", encoding="utf-8") as file:
                    name = file.read().strip()
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append((int(entry), name))
    found, below = [], [pid]
    while below:
        for child, name in children.get(below.pop(), []):
            below.append(child)
            if name.startswith("WebKitWebProces"):
                found.append(child)
    return found


def waits_on_a_socket(program):
    """Whether the program's main thread waits to read from a local socket."""
    try:
        with open(f"/proc/{program.process.pid}/wchan", encoding="utf-8") as file:
            return file.read().startswith("unix_stream")
    except OSError:
        return False


def window_of(pid):
    """The visible main window when the process with that id shows it, else None."""
    window = display.shown_window()
    if window is None:
        return None
    owner = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True).stdout.strip()
    return window if owner == str(pid) else None


def signal_all(processes, number):
    for process in processes:
        try:
            os.kill(process, number)
        except ProcessLookupError:
            pass


def ended_process_id():
    """A process id that named a process a moment ago and names none now."""
    ended = subprocess.Popen(["true"])
    ended.wait()
    return ended.pid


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

    def test_a_listener_of_another_user_hears_nothing_and_the_program_shows_its_window(self):
        if os.getuid() != 0:
            self.skipTest("needs root for listening as another user")
        stranger = subprocess.Popen(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", sys.executable, "-c", STRANGER,
             f"{IDENTIFIER}-{os.getuid()}"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: stranger.poll() is None and (stranger.kill(), stranger.wait()))
        self.assertEqual(stranger.stdout.readline(), "ready\n")
        program = self.start()
        window = display.visible_window(40)
        self.assertIsNotNone(window, f"no window; the program {program.process.poll()}: {program.error_output()}")
        self.assertIsNone(program.process.poll())
        stranger.stdin.close()
        heard = json.loads(stranger.stdout.readline())
        self.assertGreaterEqual(heard["connections"], 1, "the launch never tried the name")
        self.assertEqual(heard["received"], "")
        self.assertEqual(program.close(window), 0)

    def test_a_launch_during_an_exit_whose_page_does_not_answer_ends_with_one_running_program(self):
        # The page's web process is stopped, so the exit waits its whole time for the page's save.
        # The program itself is stopped that long into its exit until the launch has reached it
        # (a launch takes longer than the exit to get there), so the launch lands in the exit.
        # Each launch is then ended the same way by the next case.  The first delay leaves the
        # program just the time to take the signal.
        program = self.start()
        window = display.visible_window(40)
        self.assertIsNotNone(window)
        for delay in (0.05, 0.1, 0.2, 0.3):
            with self.subTest(delay=delay):
                stopped = display.until(lambda: web_processes(program.process.pid), 10)
                self.assertIsNotNone(stopped, "no web process below the program")
                self.addCleanup(signal_all, stopped + [program.process.pid], signal.SIGCONT)
                self.addCleanup(signal_all, stopped, signal.SIGKILL)
                signal_all(stopped, signal.SIGSTOP)
                program.process.send_signal(signal.SIGTERM)
                time.sleep(delay)
                program.process.send_signal(signal.SIGSTOP)
                launch = self.start()
                reached = display.until(lambda: launch.process.poll() is not None or waits_on_a_socket(launch), 30)
                program.process.send_signal(signal.SIGCONT)
                self.assertIsNotNone(reached, "the launch never reached the running program")
                self.assertEqual(program.process.wait(timeout=15), 0)
                signal_all(stopped, signal.SIGKILL)
                # The X server may give the new window the old one's id: its process tells them apart.
                shown = display.until(lambda: window_of(launch.process.pid), 40)
                self.assertIsNone(launch.process.poll(), f"the launch ended: {launch.error_output()}")
                self.assertIsNotNone(shown, "the launch never showed its window")
                program, window = launch, shown
        self.assertEqual(program.close(window), 0)

    def test_a_start_removes_what_killed_saves_left_beside_the_settings_file(self):
        folder = os.path.dirname(display.settings_file(self.env))
        os.makedirs(folder)
        running = subprocess.Popen(["sleep", "120"])
        self.addCleanup(lambda: (running.kill(), running.wait()))
        left = os.path.join(folder, f"settings.json.{ended_process_id()}.tmp")
        saving = os.path.join(folder, f"settings.json.{running.pid}.tmp")
        for path in (left, saving):
            with open(path, "w", encoding="utf-8") as file:
                file.write('{"mode":"da')
        program = self.start()
        window = display.visible_window(40)
        self.assertIsNotNone(window)
        self.assertFalse(os.path.exists(left), "a killed save's file is still there")
        self.assertTrue(os.path.exists(saving), "the file of a save still under way was removed")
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
