#!/usr/bin/python3
"""A tray that draws the app's exported menu itself, as panels built on libdbusmenu-glib do.

Runs under the system Python, which has the GObject bindings and libdbusmenu-glib's typelib
(python3-gi, gir1.2-dbusmenu-glib-0.4); the bus comes from DBUS_SESSION_BUS_ADDRESS. It takes the status
notifier watcher's name, so the app shows itself as a status notifier item, and reads the item's menu with
a real Dbusmenu.Client. Commands come one a line on standard input; each answer is one line of JSON:

    layout          the tree the client holds: [{"id", "label", "children"}, ...], or null before it has one
    server-layout   the tree a fresh GetLayout returns, in the same form
    show            AboutToShow(0) as a tray sends it when the user opens the menu; answers needUpdate
    click ID        the client's item with that id is clicked; answers whether the client holds it
"""

import json
import sys

import gi

gi.require_version("Dbusmenu", "0.4")
from gi.repository import Dbusmenu, Gio, GLib  # noqa: E402

WATCHER = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class Tray:
    def __init__(self, loop):
        self.loop = loop
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.items = []
        self.service = None
        self.client = None
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER).interfaces[0]
        self.bus.register_object("/StatusNotifierWatcher", info, self.on_call, self.on_property, None)
        Gio.bus_own_name_on_connection(self.bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                       None, None)
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                          GLib.IOCondition.IN | GLib.IOCondition.HUP, self.on_command)

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            name = parameters.unpack()[0]
            service = sender if name.startswith("/") else name
            self.items.append(service)
            if self.client is None:
                self.service = service
                self.client = Dbusmenu.Client.new(service, "/MenuBar")
        invocation.return_value(None)

    def on_property(self, connection, sender, path, interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", self.items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}.get(name)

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
            return self.call("AboutToShow", GLib.Variant("(i)", (0,)), "(b)")[0]
        if len(words) == 2 and words[0] == "click":
            item = self.find(root, int(words[1])) if root is not None else None
            if item is None:
                return False
            item.handle_event("clicked", GLib.Variant("i", 0), 0)
            return True
        return {"error": "unknown command " + line}

    def on_command(self, channel, condition):
        line = sys.stdin.readline()
        if not line:
            self.loop.quit()
            return False
        try:
            result = self.answer(line.strip())
        except GLib.Error as error:
            result = {"error": error.message}
        print(json.dumps(result), flush=True)
        return True


def main():
    loop = GLib.MainLoop()
    Tray(loop)
    print(json.dumps("ready"), flush=True)
    loop.run()


if __name__ == "__main__":
    main()
