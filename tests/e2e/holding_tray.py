#!/usr/bin/python3
"""A tray that holds the menu it last read and draws from it at once when the user opens it, as the panels
users run do: it reads the layout when the item registers and again only when told the layout changed, and
applies changed properties as they are told. It never reads the layout again on its own.

Runs under the system Python (python3-gi); the bus comes from DBUS_SESSION_BUS_ADDRESS. It takes the status
notifier watcher's name, so the app shows itself as a status notifier item. Commands come one a line on
standard input; each answer is one line of JSON:

    held        the tree it holds: [{"id", "label", "children"}, ...], or null before it has one
    open        the user opens the menu and closes it again: {"drawn": the tree drawn at once, "needUpdate":
                AboutToShow(0)'s answer}; where the answer is true the layout is read again
    hold-open   the user opens the menu and leaves it open: the same answer
    close       the user closes the menu
    read        the tree a fresh GetLayout(0, -1) returns to it, leaving what it holds as it is
    peek        the tree a fresh GetLayout(0, -1) returns to another connection to the bus
    told        the changes told since the last ask: ["layout", "properties", ...]
    click ID    Event(ID, "clicked"); answers whether the call was answered without an error
"""

import os

from gi.repository import Gio, GLib

from watcher_stand_in import Watcher, run

MENU = "com.canonical.dbusmenu"


def tree(node):
    """A layout node (id, properties, children) as a dict, its properties plain values."""
    ident, properties, children = node
    return {"id": ident, "properties": dict(properties), "children": [tree(c) for c in children]}


def shown(node):
    return [{"id": c["id"], "label": c["properties"].get("label"), "children": shown(c)}
            for c in node["children"]]


class Tray(Watcher):
    def __init__(self, loop):
        self.service = None
        self.path = None
        self.root = None
        self.told = []
        super().__init__(loop)

    def take(self, name):
        self.path = self.item_menu(name, self.service)
        for signal in ("LayoutUpdated", "ItemsPropertiesUpdated"):
            self.bus.signal_subscribe(self.service, MENU, signal, self.path, None, Gio.DBusSignalFlags.NONE,
                                      self.on_signal)
        self.read()
        return False

    def call(self, method, args, reply):
        return self.bus.call_sync(self.service, self.path, MENU, method, args, GLib.VariantType.new(reply),
                                  Gio.DBusCallFlags.NONE, 10000, None).unpack()

    def served(self):
        _revision, layout = self.call("GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return tree(layout)

    def read(self):
        self.root = self.served()

    def event(self, name):
        self.call("Event", GLib.Variant("(isvu)", (0, name, GLib.Variant("i", 0), 0)), "()")

    def opening(self):
        drawn = shown(self.root) if self.root else None
        self.event("opened")
        need = self.call("AboutToShow", GLib.Variant("(i)", (0,)), "(b)")[0]
        if need:
            self.read()
        return {"drawn": drawn, "needUpdate": need}

    def peek(self):
        other = Gio.DBusConnection.new_for_address_sync(
            os.environ["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        try:
            _revision, layout = other.call_sync(self.service, self.path, MENU, "GetLayout",
                                                GLib.Variant("(iias)", (0, -1, [])),
                                                GLib.VariantType.new("(u(ia{sv}av))"), Gio.DBusCallFlags.NONE,
                                                10000, None).unpack()
        finally:
            other.close_sync(None)
        return shown(tree(layout))

    def find(self, node, wanted):
        if node["id"] == wanted:
            return node
        for child in node["children"]:
            found = self.find(child, wanted)
            if found is not None:
                return found
        return None

    def on_signal(self, connection, sender, path, interface, signal, parameters):
        if signal == "LayoutUpdated":
            self.told.append("layout")
            self.read()
            return
        self.told.append("properties")
        updated, removed = parameters.unpack()
        for ident, properties in updated:
            node = self.find(self.root, ident) if self.root else None
            if node is not None:
                node["properties"].update(properties)
        for ident, names in removed:
            node = self.find(self.root, ident) if self.root else None
            if node is not None:
                for name in names:
                    node["properties"].pop(name, None)

    def answer(self, line):
        words = line.split()
        if words == ["held"]:
            return shown(self.root) if self.root else None
        if words == ["open"]:
            opened = self.opening()
            self.event("closed")
            return opened
        if words == ["hold-open"]:
            return self.opening()
        if words == ["close"]:
            self.event("closed")
            return True
        if words == ["read"]:
            return shown(self.served())
        if words == ["peek"]:
            return self.peek()
        if words == ["told"]:
            told, self.told = self.told, []
            return told
        if len(words) == 2 and words[0] == "click":
            self.call("Event", GLib.Variant("(isvu)", (int(words[1]), "clicked", GLib.Variant("i", 0), 0)), "()")
            return True
        return {"error": "unknown command " + line}


if __name__ == "__main__":
    run(Tray)
