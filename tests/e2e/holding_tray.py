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
    hold-open-silently
                the user opens the menu and leaves it open, as XFCE's panel tells it: AboutToShowGroup([0])
                without waiting for the answer, and no event; a menu window of this process shows on the display
                while it is open. Answers the tree drawn
    submenu opened|closed ID
                a submenu opens or closes in the menu held open that way, told as XFCE's panel tells it
    close-silently
                the user closes the menu held open that way: its window goes, and nothing is told
    read        the tree a fresh GetLayout(0, -1) returns to it, leaving what it holds as it is
    peek        the tree a fresh GetLayout(0, -1) returns to another connection to the bus
    told        the changes told since the last ask: ["layout", "properties", ...]
    click ID    Event(ID, "clicked"); answers whether the call was answered without an error
    click-other ID
                the same from another connection to the bus, as another client sends it
    service     the app's name on the bus
"""

import ctypes
import ctypes.util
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


class Popup:
    """A menu window of this process, as a panel's toolkit draws one: override-redirect, of the popup menu
    type, straight under the root. Drawn through Xlib, which the system Python reaches without a toolkit."""

    class Attributes(ctypes.Structure):
        _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                    ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                    ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                    ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                    ("save_under", ctypes.c_int), ("event_mask", ctypes.c_long),
                    ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                    ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong)]

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XCreateWindow.restype = ctypes.c_ulong
        self.x.XCreateWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                         ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p,
                                         ctypes.c_ulong, ctypes.POINTER(self.Attributes)]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                           ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        for name in ("XMapRaised", "XUnmapWindow"):
            getattr(self.x, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.display = self.x.XOpenDisplay(None)
        attributes = self.Attributes(override_redirect=1, background_pixel=0xffffff)
        # CopyFromParent for depth, class and visual; CWBackPixel | CWOverrideRedirect.
        self.window = self.x.XCreateWindow(self.display, self.x.XDefaultRootWindow(self.display), 900, 30, 240, 200,
                                           0, 0, 0, None, (1 << 1) | (1 << 9), ctypes.byref(attributes))
        kind = (ctypes.c_ulong * 1)(self.x.XInternAtom(self.display, b"_NET_WM_WINDOW_TYPE_POPUP_MENU", 0))
        self.x.XChangeProperty(self.display, self.window, self.x.XInternAtom(self.display, b"_NET_WM_WINDOW_TYPE", 0),
                               4, 32, 0, kind, 1)  # XA_ATOM, PropModeReplace

    def show(self, shown):
        (self.x.XMapRaised if shown else self.x.XUnmapWindow)(self.display, self.window)
        self.x.XSync(self.display, 0)


class Tray(Watcher):
    def __init__(self, loop):
        self.service = None
        self.path = None
        self.root = None
        self.told = []
        self.popup = None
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

    def from_other(self, method, args, reply):
        other = Gio.DBusConnection.new_for_address_sync(
            os.environ["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        try:
            return other.call_sync(self.service, self.path, MENU, method, args, GLib.VariantType.new(reply),
                                   Gio.DBusCallFlags.NONE, 10000, None).unpack()
        finally:
            other.close_sync(None)

    def peek(self):
        _revision, layout = self.from_other("GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return shown(tree(layout))

    def silent_opening(self):
        drawn = shown(self.root) if self.root else None
        if self.popup is None:
            self.popup = Popup()
        self.popup.show(True)
        ask = Gio.DBusMessage.new_method_call(self.service, self.path, MENU, "AboutToShowGroup")
        ask.set_body(GLib.Variant("(ai)", ([0],)))
        ask.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
        self.bus.send_message(ask, Gio.DBusSendMessageFlags.NONE)
        return drawn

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
        if words == ["hold-open-silently"]:
            return self.silent_opening()
        if len(words) == 3 and words[0] == "submenu" and words[1] in ("opened", "closed"):
            self.call("Event", GLib.Variant("(isvu)", (int(words[2]), words[1], GLib.Variant("i", 0), 0)), "()")
            return True
        if words == ["close-silently"]:
            self.popup.show(False)
            return True
        if words == ["service"]:
            return self.service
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
        if len(words) == 2 and words[0] == "click-other":
            self.from_other("Event", GLib.Variant("(isvu)", (int(words[1]), "clicked", GLib.Variant("i", 0), 0)),
                            "()")
            return True
        return {"error": "unknown command " + line}


if __name__ == "__main__":
    run(Tray)
