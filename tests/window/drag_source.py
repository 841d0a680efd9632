#!/usr/bin/env python3
"""Another program's window that offers a link to be dragged away, as a browser's address bar or a
file manager would: it shows at X, Y, says "ready" once it is on the screen, and offers URI to
every drop target that asks, under each of the types a web view reads a link from.
Usage: drag_source.py X Y URI"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

X, Y, URI = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
TYPES = ("text/uri-list", "text/x-moz-url", "_NETSCAPE_URL", "UTF8_STRING", "text/plain")


def offer(_widget, _context, data, info, _time):
    kind = TYPES[info]
    if kind == "text/uri-list":
        data.set_uris([URI])
    elif kind == "text/x-moz-url":
        data.set(data.get_target(), 16, (URI + "\n" + URI).encode("utf-16-le"))
    elif kind == "_NETSCAPE_URL":
        data.set(data.get_target(), 8, (URI + "\n" + URI).encode())
    else:
        data.set_text(URI, -1)


def main():
    window = Gtk.Window(title="Drag source")
    window.set_default_size(160, 80)
    window.move(X, Y)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="link"))
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK,
                         [Gtk.TargetEntry.new(kind, 0, i) for i, kind in enumerate(TYPES)],
                         Gdk.DragAction.COPY | Gdk.DragAction.LINK)
    area.connect("drag-data-get", offer)
    window.add(area)
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *_: print("ready", flush=True))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
