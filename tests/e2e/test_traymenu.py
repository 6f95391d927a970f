#!/usr/bin/env python3
"""End-to-end tests of the tray menu as trays that draw it themselves read it, over a private session bus with
the app shown as a status notifier item: libdbusmenu-glib's client, and a tray that draws at once from the
layout it holds, as the panels users run do.

    tests/e2e/test_traymenu.py --binary build/bin/wrenlings [TestClass ...]
"""

import json
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_app  # noqa: E402
from desktop import App, wait_until  # noqa: E402
from test_app import AppTestCase  # noqa: E402


def labels(tree):
    """Every label in a tree, with its id, all the way down."""
    found = {}
    for item in tree or []:
        if item["label"]:
            found[item["label"]] = item["id"]
        found.update(labels(item["children"]))
    return found


class TrayOnABus(AppTestCase):
    """The app on a private session bus of its own, beside a tray run by the system Python."""
    tray = False
    PROBE = None
    HELD = "held"  # the probe's command for the tree it holds
    SYSTEM_PYTHON = "/usr/bin/python3"
    NEEDS = "import gi"

    def setUp(self):
        check = subprocess.run([self.SYSTEM_PYTHON, "-c", self.NEEDS], capture_output=True)
        if check.returncode:
            self.skipTest("no GObject bindings for the system Python here (python3-gi, gir1.2-dbusmenu-glib-0.4)")
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    start_new_session=True)
        self.addCleanup(self.stop_bus)
        address = self.bus.stdout.readline().strip()
        self.assertTrue(address, "no session bus")
        self.bus_env = dict(self.desktop.env, DBUS_SESSION_BUS_ADDRESS=address)
        self.probe = None
        self.app = App(self.desktop, test_app.BINARY, extra_env={"DBUS_SESSION_BUS_ADDRESS": address})

    def start_tray(self):
        self.probe = subprocess.Popen([self.SYSTEM_PYTHON, self.PROBE], env=self.bus_env, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_probe)
        self.assertEqual(json.loads(self.probe.stdout.readline()), "ready")

    def stop_probe(self):
        self.probe.stdin.close()
        self.probe.wait(10)
        self.probe.stdout.close()

    def stop_bus(self):
        os.killpg(self.bus.pid, signal.SIGTERM)
        self.bus.wait(5)
        self.bus.stdout.close()

    def ask(self, command):
        self.probe.stdin.write(command + "\n")
        self.probe.stdin.flush()
        return json.loads(self.probe.stdout.readline())

    def held(self):
        return labels(self.ask(self.HELD))


class ExportedTrayMenu(TrayOnABus):
    """A click sent with the id the tray holds acts, across the fillings of every opening and across a change
    of what the menu holds, which the tray learns of at once."""
    PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dbusmenu_probe.py")
    HELD = "layout"
    NEEDS = "import gi; gi.require_version('Dbusmenu', '0.4')"

    def test_clicks_with_the_ids_the_tray_holds_act_and_changes_reach_the_tray_at_once(self):
        self.start_tray()
        self.app.onboard()
        process = self.app.start()
        self.assertTrue(wait_until(lambda: "Quit Wrenlings" in self.held(), 20), App.log(process))
        held = self.held()
        self.assertIn("For 1 hour", held)

        # Each opening fills the menu again; what the tray holds stays what the app serves.
        for _ in range(3):
            self.ask("show")
        self.assertEqual(labels(self.ask("server-layout")), held)
        self.assertEqual(self.held(), held)

        # A pause chosen with the id the tray holds: the tray learns of the new menu without asking (the
        # app's own tick is 30 s away).
        self.assertTrue(self.ask(f"click {held['For 1 hour']}"))
        self.assertTrue(wait_until(lambda: "Resume" in self.held(), 10),
                        f"{self.held()}\n{App.log(process)}")
        now = self.held()
        for kept in ("For 1 hour", "Settings…", "Quit Wrenlings"):
            self.assertEqual(now[kept], held[kept], kept)
        self.assertEqual(labels(self.ask("server-layout")), now)

        # Its end, the same way.
        self.assertTrue(self.ask(f"click {now['Resume']}"))
        self.assertTrue(wait_until(lambda: "Resume" not in self.held(), 10), f"{self.held()}\n{App.log(process)}")

        self.assertTrue(self.ask(f"click {held['Quit Wrenlings']}"))
        self.assertEqual(process.wait(15), 0, App.log(process))


class HeldTrayMenu(TrayOnABus):
    """A tray that draws at once from the layout it holds, and reads it again only when told: each change of
    what the menu holds reaches it unasked, so the first opening after it draws the menu as it is."""
    PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "holding_tray.py")

    def test_a_tray_there_before_the_app(self):
        self.start_tray()
        self.end_setup_and_pause(self.app.start())

    def test_a_tray_that_comes_after_the_app_as_a_panel_may_at_login(self):
        process = self.app.start()
        self.assertTrue(self.app.wait_log(process, "files in "), App.log(process))
        self.start_tray()
        self.end_setup_and_pause(process)

    def end_setup_and_pause(self, process):
        self.assertTrue(wait_until(lambda: "Finish setup" in (self.held() or {}), 20), App.log(process))
        self.assertNotIn("Settings…", self.held())

        # Setup skipped by keys, as a user may, once the card holds still.
        card = lambda: self.desktop.focus() in self.desktop.windows(cls="wrenlings")
        self.assertTrue(wait_until(card, 15), App.log(process))
        self.assertTrue(self.app.wait_log(process, "setup card shown", 15), App.log(process))
        self.assertTrue(self.desktop.holds_still(self.desktop.focus()), App.log(process))
        self.desktop.keys("Tab", "space")  # "Skip setup"
        self.assertTrue(self.desktop.holds_still(self.desktop.focus()), App.log(process))

        # The user opens the tray's menu as the goodbye plays, and it stays open as setup ends.
        opened = self.ask("hold-open")
        self.assertIn("Finish setup", labels(opened["drawn"]))
        for _ in range(6):  # "Let's go"; on a busy machine its card may still be settling
            self.desktop.keys("Return")
            if self.app.wait_log(process, "setup finished", 5):
                break
        self.assertTrue(self.app.wait_log(process, "setup finished", 5), App.log(process))

        # The menu as it is now reaches a tray whose menu is closed, while the open one keeps what it drew,
        # however it asks, and hears nothing until it closes.
        whole = lambda: {"Settings…", "Quit Wrenlings", "For 1 hour"} <= set(labels(self.ask("peek")))
        self.assertTrue(wait_until(whole, 10), f"{self.ask('peek')}\n{App.log(process)}")
        self.assertEqual(set(labels(self.ask("read"))), {"Finish setup", "Quit Wrenlings"})
        self.assertEqual(self.ask("told"), [])
        self.assertEqual(set(self.held()), {"Finish setup", "Quit Wrenlings"})
        self.assertTrue(self.ask("close"))

        # Told once it closed, without asking: the tray holds the whole menu before anyone opens it again.
        whole = lambda: {"Settings…", "Quit Wrenlings", "For 1 hour"} <= set(self.held())
        self.assertTrue(wait_until(whole, 10), f"{self.held()}\n{App.log(process)}")
        self.assertIn("layout", self.ask("told"))
        opened = self.ask("open")
        self.assertEqual(labels(opened["drawn"]), self.held())
        self.assertFalse(opened["needUpdate"], "the tray holds what it would read")

        # A pause chosen from what it drew, and its end: each told as it happens.
        held = self.held()
        self.assertTrue(self.ask(f"click {held['For 1 hour']}"))
        self.assertTrue(wait_until(lambda: "Resume" in self.held(), 10), f"{self.held()}\n{App.log(process)}")
        opened = self.ask("open")
        self.assertIn("Resume", labels(opened["drawn"]))
        self.assertFalse(opened["needUpdate"])
        now = self.held()
        for kept in ("For 1 hour", "Settings…", "Quit Wrenlings"):
            self.assertEqual(now[kept], held[kept], kept)
        self.assertTrue(self.ask(f"click {now['Resume']}"))
        self.assertTrue(wait_until(lambda: "Resume" not in self.held(), 10), f"{self.held()}\n{App.log(process)}")

        self.assertTrue(self.ask(f"click {held['Quit Wrenlings']}"))
        self.assertEqual(process.wait(15), 0, App.log(process))


class SilentTrayMenu(TrayOnABus):
    """A tray that never says its menu closed, as XFCE's panel: it asks to show the menu without waiting for the
    answer, tells only of its submenus, and its menu window shows on the display while the menu is open. A
    change made while the menu is open, under an open submenu, is told once the menu is gone, and not before."""
    PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "holding_tray.py")

    def test_a_member_added_under_the_open_crew_menu_is_told_once_the_menu_is_gone(self):
        self.start_tray()
        self.app.onboard()
        process = self.app.start()
        self.assertTrue(wait_until(lambda: "Bolt" in (self.held() or {}), 20), f"{self.held()}\n{App.log(process)}")
        held = self.held()
        self.assertEqual(labels(self.ask("hold-open-silently")), held)
        self.assertTrue(self.ask(f"submenu opened {held['Your crew']}"))

        # Another client adds Bolt to the crew through the menu while it is open.
        self.assertTrue(self.ask(f"click-other {held['Bolt']}"))
        joined = lambda: self.app.read_json("crew.json")["members"].get("tech") == "bolt"
        self.assertTrue(wait_until(joined, 10), App.log(process))
        # Held open longer than a tray whose display cannot tell is taken to keep it (8 s): only the passing
        # of that time can show that nothing comes.
        time.sleep(10)
        self.assertEqual(self.ask("told"), [])
        self.assertEqual(self.held(), held)

        # The submenu closes and then the menu: told once the menu window is gone.
        self.assertTrue(self.ask(f"submenu closed {held['Your crew']}"))
        self.assertTrue(self.ask("close-silently"))
        self.assertTrue(wait_until(lambda: "Tech: Bolt" in self.held(), 10), f"{self.held()}\n{App.log(process)}")
        self.assertIn("layout", self.ask("told"))

        self.assertTrue(self.ask(f"click {held['Quit Wrenlings']}"))
        self.assertEqual(process.wait(15), 0, App.log(process))


class LevelTrayMenu(TrayOnABus):
    """A tray that reads the menu one level at a time, as the Qt importer of KDE Plasma's and LXQt's panels
    does: each submenu's items are there before it first opens, a change in a submenu reaches it, and a click
    sent with an id it held before a change never acts on another entry."""
    PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "level_tray.py")

    def settled_held(self):
        self.ask("settle")
        return self.held() or {}

    def test_a_theme_added_from_the_crew_menu_shows_as_a_member(self):
        self.start_tray()
        self.app.onboard()
        process = self.app.start()
        # Every submenu's items are held before any opens, down to the characters of a theme to add.
        whole = lambda: {"Quit Wrenlings", "For 1 hour", "Add to your crew", "Kapi"} <= set(self.settled_held())
        self.assertTrue(wait_until(whole, 20), f"{self.held()}\n{App.log(process)}")
        held = self.held()

        # "Your crew" > "Care" > "Kapi", each drawn whole as it opens.
        self.ask("open 0")
        crew = self.ask(f"open {held['Your crew']}")
        self.assertIn("Care", labels(crew["drawn"]))
        self.assertFalse(crew["needUpdate"])
        care = self.ask(f"open {labels(crew['drawn'])['Care']}")
        self.assertEqual(set(labels(care["drawn"])), {"Kapi", "More Care characters…"})
        kapi = labels(care["drawn"])["Kapi"]
        self.assertTrue(self.ask(f"click {kapi}"))
        joined = lambda: self.app.read_json("crew.json")["members"].get("care") == "kapi"
        self.assertTrue(wait_until(joined, 10), App.log(process))
        crew_file = self.app.read_json("crew.json")

        # The next opening of "Your crew" shows the member, and no longer offers its theme.
        member = lambda: "Care: Kapi" in self.settled_held()
        self.assertTrue(wait_until(member, 10), f"{self.held()}\n{App.log(process)}")
        self.ask("open 0")
        crew = self.ask(f"open {held['Your crew']}")
        self.assertIn("Care: Kapi", labels(crew["shown"]))
        self.assertNotIn("Care", labels(crew["shown"]))
        member = self.ask(f"open {labels(crew['shown'])['Care: Kapi']}")
        self.assertIn("Kapi", labels(member["shown"]))
        self.ask("close 0")

        # The offer's old id, as a tray still drawing the old row sends it, acts on nothing.
        self.assertNotIn(kapi, self.held().values())
        self.assertFalse(self.ask(f"click {kapi}"))
        self.assertEqual(self.app.read_json("crew.json"), crew_file)

        self.assertTrue(self.ask(f"click {held['Quit Wrenlings']}"))
        self.assertEqual(process.wait(15), 0, App.log(process))


if __name__ == "__main__":
    test_app.main()
