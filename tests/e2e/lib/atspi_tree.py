"""Prints, as JSON, what a screen reader finds on the session's accessibility bus.

"applications": the trees the AT-SPI registry lists, read through libatspi.
"documents": the trees that WebKit's web processes publish under
/org/a11y/webkit/accessible/<id>, read with the AT-SPI interfaces over the
accessibility bus: GTK 4.8 cannot embed them in the window's tree, so the
registry does not reach them.
"""

import json

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

ACCESSIBLE = "org.a11y.atspi.Accessible"
WEBKIT_ROOTS = "/org/a11y/webkit/accessible"
# The web page's attributes a test can tell its nodes by.
KEPT_ATTRIBUTES = ("id", "tag", "xml-roles", "live")
TIMEOUT_MS = 10000


def state_names(bits):
    return [Atspi.StateType(i).value_nick for i in range(int(Atspi.StateType.LAST_DEFINED)) if bits >> i & 1]


def native_node(accessible):
    states = accessible.get_state_set().get_states()
    return {
        "role": accessible.get_role_name(),
        "name": accessible.get_name(),
        "states": sorted(Atspi.StateType(state).value_nick for state in states),
        "children": [native_node(accessible.get_child_at_index(i)) for i in range(accessible.get_child_count())],
    }


def applications():
    desktop = Atspi.get_desktop(0)
    return [native_node(desktop.get_child_at_index(i)) for i in range(desktop.get_child_count())]


def accessibility_bus():
    session = Gio.bus_get_sync(Gio.BusType.SESSION)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                              GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, TIMEOUT_MS)
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(reply.unpack()[0], flags)


class Peer:
    """One connection on the accessibility bus, asked through the AT-SPI interfaces."""

    def __init__(self, bus, name):
        self.bus = bus
        self.name = name

    def call(self, path, interface, method, args=None):
        reply = self.bus.call_sync(self.name, path, interface, method, args, None, Gio.DBusCallFlags.NONE, TIMEOUT_MS)
        return reply.unpack()

    def property(self, path, interface, name):
        return self.call(path, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (interface, name)))[0]

    def child_paths(self, path):
        xml = self.call(path, "org.freedesktop.DBus.Introspectable", "Introspect")[0]
        return [f"{path}/{node.path}" for node in Gio.DBusNodeInfo.new_for_xml(xml).nodes]

    def node(self, path):
        low, high = self.call(path, ACCESSIBLE, "GetState")[0]
        attributes = self.call(path, ACCESSIBLE, "GetAttributes")[0]
        node = {
            "path": path,
            "role": Atspi.Role(self.call(path, ACCESSIBLE, "GetRole")[0]).value_nick.replace("-", " "),
            "name": self.property(path, ACCESSIBLE, "Name"),
            "states": sorted(state_names(low | high << 32)),
            "attributes": {key: attributes[key] for key in KEPT_ATTRIBUTES if key in attributes},
        }
        if "live" in attributes:
            node["text"] = self.call(path, "org.a11y.atspi.Text", "GetText", GLib.Variant("(ii)", (0, -1)))[0]
        node["children"] = [Peer(self.bus, name).node(child) for name, child in self.call(path, ACCESSIBLE, "GetChildren")[0]]
        return node


def documents():
    bus = accessibility_bus()
    names = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                          None, None, Gio.DBusCallFlags.NONE, TIMEOUT_MS).unpack()[0]
    trees = []
    # A sandboxed web process is on the bus through a proxy, so its peer is
    # told by the objects it holds, not by its process.
    for name in sorted(name for name in names if name.startswith(":") and name != bus.get_unique_name()):
        peer = Peer(bus, name)
        try:
            roots = peer.child_paths(WEBKIT_ROOTS)
        except GLib.Error:
            continue
        trees += [peer.node(path) for path in roots]
    return trees


if __name__ == "__main__":
    # The page trees first: libatspi's own connection, once made, cannot
    # answer while this script waits for a reply.
    document_trees = documents()
    print(json.dumps({"applications": applications(), "documents": document_trees}))
