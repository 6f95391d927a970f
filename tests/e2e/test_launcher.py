#!/usr/bin/env python3
"""End-to-end tests of what a launcher hands the app: closed standard streams, and a display whose server is
still starting.

    tests/e2e/test_launcher.py --binary build/bin/wrenlings [TestClass ...]
"""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_app  # noqa: E402
from desktop import App, stop, wait_until  # noqa: E402
from test_app import AppTestCase, socket_in  # noqa: E402


def free_display_number(start):
    return next(n for n in range(start + os.getpid() % 1000, start + 2000)
                if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"))


class ClosedStandardStreams(AppTestCase):
    """A launcher that closes standard output and error (or all three) leaves no file of the app on them."""
    tray = False

    def test_the_lock_keeps_its_pid_and_no_log_line_lands_in_a_data_file(self):
        for closing, closed in ((">&- 2>&-", (1, 2)), ("<&- >&- 2>&-", (0, 1, 2))):
            with self.subTest(closing=closing):
                app = App(self.desktop, test_app.BINARY)
                try:
                    app.onboard()
                    first = subprocess.Popen(["sh", "-c", f'exec "$0" {closing}', test_app.BINARY], env=app.env)
                    app.processes.append(first)
                    self.assertTrue(wait_until(lambda: os.path.exists(app.file("state.json"))
                                               and socket_in(app.runtime), 30), "the app did not start")
                    # A later launch reads the running copy's pid from the lock and hands it a link, which the
                    # running copy logs.
                    later = app.start("wrenlings://add/melo")
                    self.assertEqual(later.wait(30), 0, App.log(later))
                    self.assertIn(f"another Wrenlings is running (pid {first.pid})", App.log(later))
                    self.assertTrue(wait_until(lambda: self.desktop.windows(name="^Browse characters$"), 15))
                    with open(app.file("wrenlings.lock")) as f:
                        self.assertEqual(f.read(), f"{first.pid}\n")
                    self.assertEqual([os.readlink(f"/proc/{first.pid}/fd/{fd}") for fd in closed],
                                     ["/dev/null"] * len(closed))
                    first.send_signal(signal.SIGTERM)
                    self.assertEqual(first.wait(10), 0)
                    app.read_json("state.json")
                    for folder, _, names in os.walk(app.home):
                        for name in names:
                            with open(os.path.join(folder, name), "rb") as f:
                                self.assertNotIn(b"wrenlings[", f.read(), name)
                finally:
                    app.cleanup()


class XServerStartingLate(unittest.TestCase):
    """At login the app may start before the X server's socket exists (XWayland): it waits for it."""

    def test_a_display_whose_socket_comes_a_moment_later(self):
        number = free_display_number(7000)
        app = App(None, test_app.BINARY)
        xvfb = None
        try:
            app.env.pop("QT_QPA_PLATFORM", None)
            app.env.pop("WAYLAND_DISPLAY", None)
            app.env["DISPLAY"] = f":{number}"
            process = app.start()
            time.sleep(0.5)
            xvfb = subprocess.Popen(["Xvfb", f":{number}", "-nolisten", "tcp", "-screen", "0", "1280x800x24"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertTrue(app.wait_log(process, "files in ", 30), App.log(process))
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(30), 0, App.log(process))
        finally:
            app.cleanup()
            stop(xvfb)


if __name__ == "__main__":
    test_app.main()
