#!/usr/bin/python3
"""A tray that reads the app's exported menu one level at a time, as the Qt importer in KDE Plasma's and LXQt's
panels does:

- it reads the root with GetLayout(0, 1) when the item registers, and a menu with GetLayout(id, 1) when
  LayoutUpdated names it (the names gathered and read on the next turn of its loop);
- it makes an item's kind (submenu or not) once, when it first sees the item; a read keeps the items it
  still lists (their properties updated) and drops the others with their submenus; a submenu of a dropped
  item is gone, and a read for a menu it does not have is let go;
- opening a menu sends AboutToShow(id) and Event(id, "opened") at once, and draws the menu at once from
  what it holds; it reads the menu again only when the answer is true or it holds no items of it, and then
  lets the next LayoutUpdated naming that menu pass unread;
- closing a menu sends Event(id, "closed"); a click closes the open menus, deepest first, then sends
  Event(id, "clicked");
- ItemsPropertiesUpdated changes the items it holds and skips the others.

Runs under the system Python (python3-gi); the bus comes from DBUS_SESSION_BUS_ADDRESS. It takes the status
notifier watcher's name, so the app shows itself as a status notifier item. Commands come one a line on
standard input; each answer is one line of JSON:

    held        the tree it holds: [{"id", "label", "children"}, ...] (a submenu it holds no items of has
                "children": []), or null before it has one
    open ID     the user opens menu ID (0 for the root) inside the menus open now: {"drawn": the items drawn
                at once, "needUpdate": the answer, "shown": the items once the menu is updated}
    close ID    the user closes menu ID (and the menus open inside it)
    click ID    the user chooses item ID (or a row drawn with that id before a change): whether the click
                was answered without an error
    settle      waits until no call of its own is pending and no read is waiting; answers the reads it made
                since the last settle, as ids
"""

from gi.repository import Gio, GLib

from watcher_stand_in import Watcher, run

MENU = "com.canonical.dbusmenu"


class Action:
    def __init__(self, ident, properties):
        self.id = ident
        self.properties = {k: v for k, v in properties.items() if k not in ("type", "children-display")}
        self.separator = properties.get("type") == "separator"
        # The kind is made once: a submenu has a menu of its own, a list of item ids.
        self.menu = [] if properties.get("children-display") == "submenu" else None


class Tray(Watcher):
    def __init__(self, loop):
        self.service = None
        self.path = None
        self.root = None  # the root menu: a list of item ids, once read
        self.actions = {}
        self.refreshed_by_about_to_show = set()
        self.pending_updates = set()
        self.timer = None
        self.calls = 0
        self.reads = []
        self.open_menus = []
        super().__init__(loop)

    def take(self, name):
        self.path = self.item_menu(name, self.service)
        self.bus.signal_subscribe(self.service, MENU, "LayoutUpdated", self.path, None, Gio.DBusSignalFlags.NONE,
                                  self.on_layout_updated)
        self.bus.signal_subscribe(self.service, MENU, "ItemsPropertiesUpdated", self.path, None,
                                  Gio.DBusSignalFlags.NONE, self.on_properties)
        self.root = []
        self.refresh(0)
        return False

    def call(self, method, args, reply, done):
        self.calls += 1

        def finished(bus, result):
            self.calls -= 1
            try:
                value = bus.call_finish(result).unpack()
            except GLib.Error as error:
                value = error
            done(value)

        self.bus.call(self.service, self.path, MENU, method, args, GLib.VariantType.new(reply),
                      Gio.DBusCallFlags.NONE, 10000, None, finished)

    def menu_for(self, ident):
        if ident == 0:
            return self.root
        action = self.actions.get(ident)
        return action.menu if action is not None else None

    def drop(self, ident):
        action = self.actions.pop(ident, None)
        if action is not None and action.menu is not None:
            for child in action.menu:
                self.drop(child)

    def refresh(self, ident):
        self.reads.append(ident)
        self.call("GetLayout", GLib.Variant("(iias)", (ident, 1, [])), "(u(ia{sv}av))",
                  lambda value: self.got_layout(ident, value))

    def got_layout(self, ident, value):
        menu = self.menu_for(ident)
        if isinstance(value, GLib.Error) or menu is None:
            return
        _revision, (_id, _properties, children) = value
        listed = [c[0] for c in children]
        for old in list(menu):
            if old not in listed:
                self.drop(old)
        menu.clear()
        for child, properties, _grandchildren in children:
            action = self.actions.get(child)
            if action is None:
                self.actions[child] = Action(child, properties)
            else:
                action.properties.update({k: v for k, v in properties.items()
                                          if k not in ("type", "toggle-type", "children-display")})
            menu.append(child)

    def on_layout_updated(self, connection, sender, path, interface, signal, parameters):
        _revision, parent = parameters.unpack()
        if parent in self.refreshed_by_about_to_show:
            self.refreshed_by_about_to_show.discard(parent)
            return
        self.pending_updates.add(parent)
        if self.timer is None:
            self.timer = GLib.timeout_add(0, self.process_pending)

    def process_pending(self):
        self.timer = None
        ids, self.pending_updates = self.pending_updates, set()
        for ident in sorted(ids):
            self.refresh(ident)
        return False

    def on_properties(self, connection, sender, path, interface, signal, parameters):
        updated, removed = parameters.unpack()
        for ident, properties in updated:
            if ident in self.actions:
                self.actions[ident].properties.update(properties)
        for ident, names in removed:
            if ident in self.actions:
                for name in names:
                    self.actions[ident].properties.pop(name, None)

    def shown(self, menu):
        out = []
        for ident in menu or []:
            action = self.actions.get(ident)
            if action is None or action.separator:
                continue
            out.append({"id": ident, "label": action.properties.get("label"),
                        "children": self.shown(action.menu) if action.menu is not None else []})
        return out

    def wait(self, condition):
        context = GLib.MainContext.default()
        deadline = GLib.get_monotonic_time() + 15 * 1000000
        while not condition() and GLib.get_monotonic_time() < deadline:
            context.iteration(True)
        return condition()

    def settled(self):
        return self.calls == 0 and self.timer is None and not self.pending_updates

    def open(self, ident):
        menu = self.menu_for(ident)
        if menu is None:
            return {"error": f"no menu {ident}"}
        answer = {}
        self.open_menus.append(ident)
        drawn = self.shown(menu)

        def answered(value):
            if isinstance(value, GLib.Error):
                answer["need"] = None
                return
            answer["need"] = value[0]
            if value[0] or not menu:
                self.refreshed_by_about_to_show.add(ident)
                self.refresh(ident)

        self.call("AboutToShow", GLib.Variant("(i)", (ident,)), "(b)", answered)
        self.event(ident, "opened")
        self.wait(lambda: "need" in answer and self.calls == 0)
        return {"drawn": drawn, "needUpdate": answer.get("need"), "shown": self.shown(self.menu_for(ident))}

    def event(self, ident, name, done=None):
        self.call("Event", GLib.Variant("(isvu)", (ident, name, GLib.Variant("s", ""), 0)), "()",
                  done or (lambda value: None))

    def close(self, ident):
        while ident in self.open_menus:
            self.event(self.open_menus.pop(), "closed")

    def answer(self, line):
        words = line.split()
        if words == ["held"]:
            return self.shown(self.root) if self.root is not None else None
        if words == ["settle"]:
            self.wait(self.settled)
            reads, self.reads = self.reads, []
            return reads
        if len(words) == 2 and words[0] in ("open", "close", "click"):
            ident = int(words[1])
            if words[0] == "open":
                return self.open(ident)
            if words[0] == "close":
                self.close(ident)
                self.wait(lambda: self.calls == 0)
                return True
            if self.open_menus:
                self.close(self.open_menus[0])
            result = {}
            self.event(ident, "clicked", lambda value: result.setdefault("ok", not isinstance(value, GLib.Error)))
            self.wait(lambda: "ok" in result)
            return result.get("ok")
        return {"error": "unknown command " + line}


if __name__ == "__main__":
    run(Tray)
