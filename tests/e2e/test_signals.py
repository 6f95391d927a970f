#!/usr/bin/env python3
"""End-to-end tests of how the real application ends: signals as a launcher hands them down, a quit while
the X server does not answer, and a display that goes away under it.

    tests/e2e/test_signals.py --binary build/bin/wrenlings [TestClass ...]
"""

import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_app  # noqa: E402
from desktop import App, Desktop, wait_until  # noqa: E402
from test_app import AppTestCase  # noqa: E402
from test_wayland import Sway  # noqa: E402

QUIT_SIGNALS = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP}
# How the app ends when its display goes away (README, "Running").
DISPLAY_LOST_STATUS = 3


class HandedDown(AppTestCase):
    """The app as a launcher execs it: the mask and dispositions of signals pass through exec."""

    tray = False

    def start_with(self, blocked=(), ignored=()):
        previous_mask = signal.pthread_sigmask(signal.SIG_BLOCK, blocked)
        previous = {number: signal.signal(number, signal.SIG_IGN) for number in ignored}
        try:
            return self.app.start()
        finally:
            for number, handler in previous.items():
                signal.signal(number, handler)
            signal.pthread_sigmask(signal.SIG_SETMASK, previous_mask)

    def test_blocked_quit_signals_still_quit_and_save(self):
        self.app.onboard()
        process = self.start_with(blocked=QUIT_SIGNALS)
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 20), App.log(process))
        os.remove(self.app.file("state.json"))
        self.assertEqual(self.quit(process), 0, App.log(process))
        self.assertTrue(os.path.exists(self.app.file("state.json")), "the termination save ran")

    def test_an_ignored_hang_up_stays_ignored(self):
        self.app.onboard()
        process = self.start_with(ignored=(signal.SIGHUP,))
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 20), App.log(process))
        process.send_signal(signal.SIGHUP)
        time.sleep(1)  # room for a quit that should not come
        self.assertIsNone(process.poll(), App.log(process))
        self.assertEqual(self.quit(process), 0, App.log(process))
        self.assertIn("quitting on SIGTERM", App.log(process))
        self.assertNotIn("SIGHUP", App.log(process))


class MuteXServer(unittest.TestCase):
    """A quit while the X server is stopped saves and ends within a bound, whether the server answers again
    later or never."""

    def test_a_quit_saves_and_ends_while_the_x_server_is_stopped(self):
        for stopped_for in (0.5, 5):
            with self.subTest(stopped_for=stopped_for):
                desktop = Desktop(tray=False).__enter__()
                server = desktop.processes[0]
                app = App(desktop, test_app.BINARY)
                try:
                    app.onboard()
                    process = app.start()
                    self.assertTrue(wait_until(lambda: os.path.exists(app.file("state.json")), 20),
                                    App.log(process))
                    os.remove(app.file("state.json"))
                    os.kill(server.pid, signal.SIGSTOP)
                    time.sleep(stopped_for)
                    process.send_signal(signal.SIGTERM)
                    try:
                        status = process.wait(10)
                    except subprocess.TimeoutExpired:
                        self.fail("the app did not end while its X server was stopped:\n" + App.log(process))
                    self.assertEqual(status, 0, App.log(process))
                    self.assertTrue(os.path.exists(app.file("state.json")), "the termination save ran:\n"
                                    + App.log(process))
                    app.read_json("state.json")
                finally:
                    os.kill(server.pid, signal.SIGCONT)
                    app.cleanup()
                    desktop.__exit__(None, None, None)

    def test_a_quit_ends_while_the_session_bus_is_looked_for_through_the_stopped_server(self):
        """Without DBUS_SESSION_BUS_ADDRESS the bus is found through X11 by dbus-launch, a process of its own
        that waits on the stopped server: the main thread waits on it, and on connections it makes after the
        first ones were cut, not only on the connections it had."""
        for stopped_after in (0.4, 0.6, 0.8, 1.0, 1.2):
            with self.subTest(stopped_after=stopped_after):
                desktop = Desktop(tray=False).__enter__()
                server = desktop.processes[0]
                app = App(desktop, test_app.BINARY)
                app.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
                try:
                    app.onboard()
                    process = app.start()
                    time.sleep(stopped_after)
                    os.kill(server.pid, signal.SIGSTOP)
                    time.sleep(0.5)
                    process.send_signal(signal.SIGTERM)
                    try:
                        status = process.wait(10)
                    except subprocess.TimeoutExpired:
                        self.fail("the app did not end while its X server was stopped:\n" + App.log(process))
                    log = App.log(process)
                    if status == 1:
                        # Stopped before the display check answered: the launch says so and ends.
                        self.assertIn("did not answer", log)
                    elif status == -signal.SIGTERM:
                        # Before its quit signals are handled a launch ends as SIGTERM ends any process.
                        self.assertNotIn("quitting on", log)
                    else:
                        self.assertEqual(status, 0, log)
                        self.assertTrue(os.path.exists(app.file("state.json")),
                                        "the termination save ran:\n" + log)
                        app.read_json("state.json")
                finally:
                    os.kill(server.pid, signal.SIGCONT)
                    app.cleanup()
                    desktop.__exit__(None, None, None)


def ends_with_the_display_lost_status_after_the_save(test, app, server, start_within, end_within):
    """Starts the onboarded app, kills `server` (the X server or the compositor) once it has saved, and checks
    that it saves again and ends with the lost display's status."""
    process = app.start()
    test.assertTrue(wait_until(lambda: os.path.exists(app.file("state.json")), start_within), App.log(process))
    os.remove(app.file("state.json"))
    os.kill(server.pid, signal.SIGKILL)
    try:
        status = process.wait(end_within)
    except subprocess.TimeoutExpired:
        test.fail("the app did not end when its display went away:\n" + App.log(process))
    test.assertEqual(status, DISPLAY_LOST_STATUS, App.log(process))
    test.assertTrue(os.path.exists(app.file("state.json")), "the last save ran:\n" + App.log(process))
    app.read_json("state.json")


class LostDisplay(unittest.TestCase):
    """The X server killed under the app: it saves and ends with the status that says the display went
    away."""

    def test_a_display_that_goes_away_ends_the_app_with_its_status_after_the_save(self):
        desktop = Desktop(tray=False).__enter__()
        server = desktop.processes[0]
        app = App(desktop, test_app.BINARY)
        try:
            app.onboard()
            ends_with_the_display_lost_status_after_the_save(self, app, server, 20, 10)
        finally:
            app.cleanup()
            desktop.__exit__(None, None, None)


@unittest.skipUnless(shutil.which("sway"), "sway is not installed (scripts/install-deps.sh installs it)")
class LostCompositor(unittest.TestCase):
    """The Wayland compositor killed under the app (XWayland goes with it): the same save and status as a
    lost X server."""

    def test_a_compositor_that_goes_away_ends_the_app_with_the_display_status_after_the_save(self):
        sway = Sway().__enter__()
        self.addCleanup(sway.__exit__, None, None, None)
        app = App(sway, test_app.BINARY)
        self.addCleanup(app.cleanup)
        app.onboard()
        ends_with_the_display_lost_status_after_the_save(self, app, sway.sway, 30, 15)


if __name__ == "__main__":
    test_app.main()
