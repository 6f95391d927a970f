"""The status notifier watcher a stand-in tray runs on the session bus, and its command loop: commands come one
a line on standard input, each answered with one line of JSON. Runs under the system Python (python3-gi)."""

import json
import sys

from gi.repository import Gio, GLib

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


class Watcher:
    """Takes the watcher's name, so that the app shows itself as a status notifier item; `registered(name,
    service)` is called for each item that registers, `answer(line)` for each command."""

    def __init__(self, loop):
        self.loop = loop
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.items = []
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER).interfaces[0]
        self.bus.register_object("/StatusNotifierWatcher", info, self.on_call, self.on_property, None)
        Gio.bus_own_name_on_connection(self.bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                       None, None)
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                          GLib.IOCondition.IN | GLib.IOCondition.HUP, self.on_command)

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        invocation.return_value(None)
        if method == "RegisterStatusNotifierItem":
            name = parameters.unpack()[0]
            service = sender if name.startswith("/") else name
            self.items.append(service)
            self.registered(name, service)

    def registered(self, name, service):
        """By default the first item to register is the tray's: `take(name)` looks at it out of the item's call,
        as a panel looks at a new item."""
        if getattr(self, "service", None) is None:
            self.service = service
            GLib.idle_add(self.take, name)

    def item_menu(self, name, service):
        """The path of the menu of the item `name` registered, as a panel reads it from the item."""
        item_path = name if name.startswith("/") else "/StatusNotifierItem"
        return self.bus.call_sync(service, item_path, "org.freedesktop.DBus.Properties", "Get",
                                  GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                                  GLib.VariantType.new("(v)"), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]

    def on_property(self, connection, sender, path, interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", self.items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}.get(name)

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


def run(tray_class):
    loop = GLib.MainLoop()
    tray_class(loop)
    print(json.dumps("ready"), flush=True)
    loop.run()
