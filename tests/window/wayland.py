"""What the window tests under Wayland share: an environment that reaches the headless sway of
scripts/wayland-env.sh and no X server, and questions to sway (which windows show, where, which has
the focus) and to its screen (what colour a pixel has).  Every wait is bounded by a time-out."""
import json
import os
import subprocess

from display import fresh_environment, until

APP_ID = "tavilorne-surface"


def wayland_environment(root):
    """A fresh home whose programs draw on the test compositor through GTK's Wayland backend."""
    env = fresh_environment(root)
    for name in ("DISPLAY", "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"):
        env.pop(name, None)
    env["WAYLAND_DISPLAY"] = os.environ["TAVILORNE_TEST_WAYLAND_DISPLAY"]
    env["SWAYSOCK"] = os.environ["TAVILORNE_TEST_SWAYSOCK"]
    env["GDK_BACKEND"] = "wayland"
    return env


def client_environment():
    """This process's environment with the test compositor as its display, for its own clients."""
    return dict(os.environ, WAYLAND_DISPLAY=os.environ["TAVILORNE_TEST_WAYLAND_DISPLAY"])


def screen_size():
    """The compositor's screen (its one output), in pixels."""
    env = dict(os.environ, SWAYSOCK=os.environ["TAVILORNE_TEST_SWAYSOCK"])
    out = subprocess.run(["swaymsg", "--raw", "-t", "get_outputs"], capture_output=True, text=True, env=env,
                         timeout=10, check=True)
    rect = json.loads(out.stdout)[0]["rect"]
    return rect["width"], rect["height"]


def sway(*command):
    """Runs a sway command; raises when sway refuses it."""
    env = dict(os.environ, SWAYSOCK=os.environ["TAVILORNE_TEST_SWAYSOCK"])
    out = subprocess.run(["swaymsg", "--raw", *command], capture_output=True, text=True, env=env, timeout=10)
    replies = json.loads(out.stdout)
    if out.returncode != 0 or any(not reply.get("success", True) for reply in replies):
        raise AssertionError(f"sway refused {command}: {out.stdout} {out.stderr}")


def _tree():
    env = dict(os.environ, SWAYSOCK=os.environ["TAVILORNE_TEST_SWAYSOCK"])
    out = subprocess.run(["swaymsg", "--raw", "-t", "get_tree"], capture_output=True, text=True, env=env,
                         timeout=10, check=True)
    return json.loads(out.stdout)


def _nodes(node):
    yield node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from _nodes(child)


def window_of(pid):
    """sway's node for the program's window (a dict with "visible", "focused", "rect"), or None
    while it has none."""
    for node in _nodes(_tree()):
        if node.get("pid") == pid and node.get("app_id") == APP_ID:
            return node
    return None


def visible_window(pid, timeout):
    return until(lambda: (lambda node: node if node and node["visible"] else None)(window_of(pid)), timeout)


def size(node):
    return node["rect"]["width"], node["rect"]["height"]


def screenshot(node, png, env):
    """The window's pixels on the compositor's screen, as a PNG file."""
    rect = node["rect"]
    region = f"{rect['x']},{rect['y']} {rect['width']}x{rect['height']}"
    subprocess.run(["grim", "-g", region, png], check=True, env=env, timeout=20)


def screen_pixel(x, y, env):
    """The colour at x, y on the compositor's screen as "rrggbb"."""
    shot = subprocess.run(["grim", "-t", "ppm", "-g", f"{x},{y} 1x1", "-"], capture_output=True, check=True,
                          env=env, timeout=20).stdout
    return shot[-3:].hex()


def pixel(node, x, y, env):
    """The colour at x, y inside the window as "rrggbb", read from the compositor's screen."""
    rect = node["rect"]
    return screen_pixel(rect["x"] + x, rect["y"] + y, env)


def background():
    """The colour the compositor shows where no window has drawn, read from the screen's last
    corner, which no window of the tests covers: sway 1.7 clears its screen to a dark grey, sway
    1.10 leaves it black."""
    width, height = screen_size()
    return screen_pixel(width - 1, height - 1, client_environment())


def wait_for_pixel(node, x, y, colour, env, timeout):
    return until(lambda: pixel(node, x, y, env) == colour, timeout) is not None


def distinct_colours(png):
    out = subprocess.run(["identify", "-format", "%k", png], capture_output=True, text=True).stdout
    return int(out.strip() or 0)
