#!/usr/bin/python3
"""A tray that draws the app's exported menu itself, as panels built on libdbusmenu-glib do.

Runs under the system Python, which has the GObject bindings and libdbusmenu-glib's typelib
(python3-gi, gir1.2-dbusmenu-glib-0.4); the bus comes from DBUS_SESSION_BUS_ADDRESS. It takes the status
notifier watcher's name, so the app shows itself as a status notifier item, and reads the item's menu with
a real Dbusmenu.Client. Commands come one a line on standard input; each answer is one line of JSON:

    layout          the tree the client holds: [{"id", "label", "children"}, ...], or null before it has one
    server-layout   the tree a fresh GetLayout returns, in the same form
    show            the user opens the menu and closes it again: AboutToShow(0) and the events "opened" and
                    "closed" as a tray sends them; answers AboutToShow's needUpdate
    click ID        the client's item with that id is clicked; answers whether the client holds it
"""

import gi

gi.require_version("Dbusmenu", "0.4")
from gi.repository import Dbusmenu, Gio, GLib  # noqa: E402

from watcher_stand_in import Watcher, run  # noqa: E402

class Tray(Watcher):
    def __init__(self, loop):
        self.service = None
        self.client = None
        super().__init__(loop)

    def registered(self, name, service):
        if self.client is None:
            self.service = service
            self.client = Dbusmenu.Client.new(service, "/MenuBar")

    def held(self, item):
        return [{"id": child.get_id(), "label": child.property_get("label"), "children": self.held(child)}
                for child in item.get_children()]

    def find(self, item, wanted):
        for child in item.get_children():
            if child.get_id() == wanted:
                return child
            found = self.find(child, wanted)
            if found is not None:
                return found
        return None

    def call(self, method, args, reply):
        return self.bus.call_sync(self.service, "/MenuBar", "com.canonical.dbusmenu", method, args,
                                  GLib.VariantType.new(reply), Gio.DBusCallFlags.NONE, 10000, None).unpack()

    @staticmethod
    def served(node):
        return [{"id": c[0], "label": c[1].get("label"), "children": Tray.served(c)} for c in node[2]]

    def answer(self, line):
        words = line.split()
        root = self.client.get_root() if self.client else None
        if words == ["layout"]:
            return self.held(root) if root is not None else None
        if words == ["server-layout"]:
            _revision, tree = self.call("GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
            return self.served(tree)
        if words == ["show"]:
            self.call("Event", GLib.Variant("(isvu)", (0, "opened", GLib.Variant("i", 0), 0)), "()")
            need = self.call("AboutToShow", GLib.Variant("(i)", (0,)), "(b)")[0]
            self.call("Event", GLib.Variant("(isvu)", (0, "closed", GLib.Variant("i", 0), 0)), "()")
            return need
        if len(words) == 2 and words[0] == "click":
            item = self.find(root, int(words[1])) if root is not None else None
            if item is None:
                return False
            item.handle_event("clicked", GLib.Variant("i", 0), 0)
            return True
        return {"error": "unknown command " + line}


if __name__ == "__main__":
    run(Tray)
