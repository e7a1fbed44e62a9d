"""Prints, one JSON line each, the AT-SPI object events on the accessibility
bus, as a screen reader hears them. It registers its interest with the
registry first, as a screen reader does: the program and its web process
read who listens when they start, so this runs before the program does.
"""

import json

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

from atspi_tree import accessibility_bus  # noqa: E402

EVENTS = ("object:state-changed", "object:children-changed", "object:text-changed")


def report(_connection, sender, path, interface, member, parameters):
    kind, detail1 = parameters.unpack()[:2]
    print(json.dumps({"sender": sender, "path": path, "event": f"{member}:{kind}", "detail": detail1}), flush=True)


listener = Atspi.EventListener.new(lambda _event: None)
for event in EVENTS:
    listener.register(event)
bus = accessibility_bus()
bus.signal_subscribe(None, "org.a11y.atspi.Event.Object", None, None, None, Gio.DBusSignalFlags.NONE, report)
print(json.dumps({"listening": True}), flush=True)
GLib.MainLoop().run()
