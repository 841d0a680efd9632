"""What the window tests ask the accessibility bus (AT-SPI) about the program's page, as a screen
reader would: which element has the keyboard focus, in which dialog, and where an element is on
the screen, so that xdotool can click it.  Every wait is bounded by a time-out.
The bus is the whole session's: window tests under X11 and under Wayland run side by side, each
with a program of the same title, so every question names the program by its process."""
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def _children(node):
    try:
        return [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except GLib.Error:
        return []


def _name(node):
    try:
        return node.get_name() or ""
    except GLib.Error:
        return ""


def _role(node):
    """The element's role by the name at-spi2-core 2.46 gives it: 2.52 and later call the push
    button role "button", and every test names it "push button"."""
    try:
        if node.get_role() == Atspi.Role.PUSH_BUTTON:
            return "push button"
        return node.get_role_name() or ""
    except GLib.Error:
        return ""


def _process(node):
    try:
        return node.get_process_id()
    except GLib.Error:
        return None


def _parent_process(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            # The command name, in parentheses, may hold spaces: the fields after it are plain.
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def of_program(node, pid):
    """Whether the element belongs to the program of that process: its page lives in a web process
    that the program started, or in a sandbox below it."""
    process = _process(node)
    while process is not None and process > 1:
        if process == pid:
            return True
        process = _parent_process(process)
    return False


def application(title, pid, timeout):
    """The accessible application of the program's process whose top-level frame carries the title."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for app in _children(desktop):
            if (app is not None and _process(app) == pid
                    and any(_name(frame) == title for frame in _children(app) if frame is not None)):
                return app
        time.sleep(0.2)
    return None


def find(root, role, name):
    """The first element below root, depth first, with the role and name (or any of a tuple of
    names); None when there is none."""
    names = name if isinstance(name, tuple) else (name,)
    stack = [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        if _role(node) == role and _name(node).strip() in names:
            return node
        stack.extend(reversed(_children(node)))
    return None


def wait_for(root, role, name, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = find(root, role, name)
        if found is not None:
            return found
        time.sleep(0.1)
    return None


def centre(node):
    """The screen point at the middle of the element.  WebKit reports an element that moves (a drawer
    sliding in) where it started, so this serves elements that stay in place."""
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return box.x + box.width // 2, box.y + box.height // 2


def _enclosing_name(node, role):
    """The name of the innermost element of that role that holds the element, or None."""
    while node is not None:
        if _role(node) == role:
            return _name(node)
        try:
            node = node.get_parent()
        except GLib.Error:
            return None
    return None


def dialog_of(node):
    """The name of the dialog that holds the element, or None outside every dialog."""
    return _enclosing_name(node, "dialog")


def page_of(node):
    """The name of the innermost document that holds the element."""
    return _enclosing_name(node, "document web")


class FocusWatch:
    """Follows the element of the program (its process) that has the keyboard focus through the
    bus's focus events; those of other programs on the bus are passed over."""

    def __init__(self, pid):
        self._pid = pid
        self.focused = None
        self.seen = []
        # Where the text caret last moved to: a click in a framed page moves it there, although the
        # bus reports no focus for the page.
        self.caret_in = None
        self._listener = Atspi.EventListener.new(self._on_focus)
        self._listener.register("object:state-changed:focused")
        self._caret = Atspi.EventListener.new(self._on_caret)
        self._caret.register("object:text-caret-moved")

    def _on_focus(self, event):
        if event.detail1 == 1 and of_program(event.source, self._pid):
            self.focused = event.source
            self.seen.append(f"{_role(event.source)} {_name(event.source)!r}")

    def _on_caret(self, event):
        if of_program(event.source, self._pid):
            self.caret_in = event.source

    def close(self):
        self._listener.deregister("object:state-changed:focused")
        self._caret.deregister("object:text-caret-moved")

    def _follow(self, done, timeout):
        deadline = time.monotonic() + timeout
        context = GLib.MainContext.default()
        while time.monotonic() < deadline:
            while context.pending():
                context.iteration(False)
            if done():
                return True
            time.sleep(0.02)
        return False

    def until(self, check, timeout):
        """Waits until check(focused element) holds; that element, or None on time-out."""
        found = self._follow(lambda: self.focused is not None and check(self.focused), timeout)
        return self.focused if found else None

    def until_caret_in(self, page, timeout):
        """Whether the text caret moved into the page (a document named so) within the time-out."""
        return self._follow(lambda: self.caret_in is not None and page_of(self.caret_in) == page, timeout)

    def describe(self):
        node = self.focused
        last = "nothing" if node is None else f"{_role(node)} {_name(node)!r} in dialog {dialog_of(node)!r}"
        return f"{last} (focus went to: {', '.join(self.seen[-8:])})"


def role_and_name(node):
    return _role(node), _name(node).strip()
