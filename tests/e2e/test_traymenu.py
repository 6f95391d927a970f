#!/usr/bin/env python3
"""End-to-end tests of the tray menu as a tray that draws it itself reads it: libdbusmenu-glib's client over a
private session bus, with the app shown as a status notifier item.

    tests/e2e/test_traymenu.py --binary build/bin/wrenlings [TestClass ...]
"""

import json
import os
import signal
import subprocess
import sys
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


class ExportedTrayMenu(AppTestCase):
    """A click sent with the id the tray holds acts, across the fillings of every opening and across a change
    of what the menu holds, which the tray learns of at once."""
    tray = False
    PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dbusmenu_probe.py")
    SYSTEM_PYTHON = "/usr/bin/python3"

    def setUp(self):
        check = subprocess.run([self.SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Dbusmenu', '0.4')"],
                               capture_output=True)
        if check.returncode:
            self.skipTest("no libdbusmenu-glib client here (python3-gi, gir1.2-dbusmenu-glib-0.4)")
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    start_new_session=True)
        self.addCleanup(self.stop_bus)
        address = self.bus.stdout.readline().strip()
        self.assertTrue(address, "no session bus")
        env = dict(self.desktop.env, DBUS_SESSION_BUS_ADDRESS=address)
        self.probe = subprocess.Popen([self.SYSTEM_PYTHON, self.PROBE], env=env, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_probe)
        self.assertEqual(json.loads(self.probe.stdout.readline()), "ready")
        self.app = App(self.desktop, test_app.BINARY, extra_env={"DBUS_SESSION_BUS_ADDRESS": address})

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
        return labels(self.ask("layout"))

    def test_clicks_with_the_ids_the_tray_holds_act_and_changes_reach_the_tray_at_once(self):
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


if __name__ == "__main__":
    test_app.main()
