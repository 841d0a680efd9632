"""What the window tests share: a fresh home for each start of the program, its stored settings,
the running program, waits, and questions to the X server of scripts/test-env.sh (which windows
show, what colour a pixel has).  Every wait is bounded by a time-out."""
import json
import os
import subprocess
import tempfile
import time

TITLE = "Tavilorne Surface"
DATA_DIR = ("Library", "Application Support", "Sorvendale", "Tavilorne", "Surface")


def fresh_environment(root):
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_CACHE_HOME", "cache")):
        env[name] = os.path.join(root, sub)
        os.makedirs(env[name], exist_ok=True)
    return env


def settings_file(env):
    """Where the program of that environment keeps its settings."""
    return os.path.join(env["HOME"], *DATA_DIR, "settings.json")


def store_settings(env, settings):
    """Writes the settings file the program of that environment starts from; its path."""
    path = settings_file(env)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        json.dump(settings, file)
    return path


def until(check, timeout):
    """The first true value of check() within timeout seconds, or None."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value or time.monotonic() >= deadline:
            return value or None
        time.sleep(0.1)


class Program:
    """A program started with its standard error in a file of its own (it writes through its own
    descriptor; reads open the file anew, so they never move the offset it writes at)."""

    def __init__(self, command, env):
        descriptor, self.stderr_path = tempfile.mkstemp(prefix="tavilorne-stderr-")
        with os.fdopen(descriptor, "w") as stderr:
            self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=stderr)

    def error_output(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as stderr:
            return stderr.read()

    def stop(self):
        """Kills the program if it still runs, and removes its standard error."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.unlink(self.stderr_path)


def start(test, command, env, kind=Program):
    """Starts the program for a test case, which stops it when the case ends."""
    program = kind(command, env)
    test.addCleanup(program.stop)
    return program


def shown_window(title=TITLE):
    """The id of the visible top-level window with the title, or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           capture_output=True, text=True)
    ids = found.stdout.split()
    return ids[0] if ids else None


def visible_window(timeout, title=TITLE):
    """The id of the visible top-level window with the title, or None when none shows in time."""
    return until(lambda: shown_window(title), timeout)


def size(window):
    """The window's width and height in pixels."""
    out = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True,
                         check=True).stdout
    width, height = out.split("Geometry:")[1].split()[0].split("x")
    return int(width), int(height)


def pixel(window, x, y):
    """The colour at x, y inside the window as "rrggbb"."""
    out = subprocess.run(["import", "-window", window, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    return out.split("#", 2)[-1][:6].lower()


def wait_for_pixel(window, x, y, colour, timeout):
    return until(lambda: pixel(window, x, y) == colour, timeout) is not None


def popup_windows():
    """Ids of the mapped override-redirect windows on the screen: menus, tooltips, pop-ups."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    ids = [line.split()[0] for line in tree.splitlines() if line.strip().startswith("0x")]
    found = []
    for window in ids:
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        if "Map State: IsViewable" in info and "Override Redirect State: yes" in info:
            found.append(window)
    return found


def first_frames(watcher_program, colour, start):
    """Calls start() while the frame watcher (first_frames.c) waits for the window to map, and
    returns what start() returned with the frames from the map on, each as (milliseconds since the
    map, pixels of the colour, pixels unlike the corner, corner colour); None for the frames when
    the window was never mapped."""
    watcher = subprocess.Popen([watcher_program, TITLE, colour, "40"], stdout=subprocess.PIPE, text=True)
    try:
        if watcher.stdout.readline() != "ready\n":
            raise RuntimeError("the frame watcher never got ready")
        started = start()
        out, _ = watcher.communicate(timeout=60)
    finally:
        if watcher.poll() is None:
            watcher.kill()
            watcher.wait()
    if watcher.returncode != 0:
        return started, None
    return started, [line.split() for line in out.splitlines()]
