#!/usr/bin/env python3
"""End-to-end tests of what a launcher hands the app: closed standard streams, Qt's own options, a display
whose server is still starting, and options the app does not know.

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
from desktop import App, free_displays, prepare_x11_socket_folder, stop, wait_until  # noqa: E402
from test_app import AppTestCase, socket_in  # noqa: E402


def free_display_number(start):
    prepare_x11_socket_folder()
    return next(free_displays(start))


def tcp_listeners(pid):
    """The TCP ports the process listens on."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    ports = []
    for table in ("tcp", "tcp6"):
        with open(f"/proc/{pid}/net/{table}") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    ports.append(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


class TooFewDescriptors(AppTestCase):
    """A copy that may open fewer files than it needs ends at once, before it answers any launch, and the next
    launch runs in its place with its own link."""
    tray = False

    def test_a_copy_under_ulimit_n_24_ends_with_a_line_and_answers_no_one(self):
        self.app.onboard()
        binary = self.app.binary
        self.app.binary = "prlimit"
        first = self.app.start("--nofile=24:24", binary, "wrenlings://add/few")
        self.app.binary = binary
        self.assertEqual(first.wait(15), 1, App.log(first))
        self.assertIn("Wrenlings cannot start: it may open only 24 files at once (ulimit -n), and needs",
                      App.log(first))
        self.assertIsNone(socket_in(self.app.runtime), "it never listened")
        link = "wrenlings://add/after"
        second = self.app.start(link)
        self.assertTrue(self.app.wait_log(second, f"link: {link}\n", 30), App.log(second))
        self.assertNotIn("another Wrenlings is running", App.log(second))
        self.assertEqual(self.quit(second), 0)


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
                    # The lock holds the pid's line (zeros first) and the socket's, and nothing else.
                    with open(app.file("wrenlings.lock")) as f:
                        pid, where, rest = f.read().split("\n", 2)
                    self.assertTrue(pid.isdigit(), pid)
                    self.assertEqual((int(pid), where, rest), (first.pid, socket_in(app.runtime), ""))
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


class QtOptions(AppTestCase):
    """Qt's own -display and -platform follow the app's rules for DISPLAY and QT_QPA_PLATFORM: never Qt's
    abort, never a platform other than X11 but the headless ones."""
    tray = False

    def test_the_display_option_is_the_display_checked_and_used(self):
        live = self.desktop.env["DISPLAY"]
        self.app.env["DISPLAY"] = f":{free_display_number(7000)}"  # nothing there
        for option in ("-display", "--display"):
            with self.subTest(option=option):
                process = self.app.start(option, live)
                self.assertTrue(wait_until(lambda: self.panel_windows(), 30), App.log(process))
                self.assertEqual(self.quit(process), 0, App.log(process))
        self.app.env["DISPLAY"] = live
        process = self.app.start("-display", "not-a-display")
        self.assertEqual(process.wait(30), 1, App.log(process))
        self.assertIn('Wrenlings cannot open the X11 display "not-a-display": that is not an X11 display name.',
                      App.log(process))
        self.assertNotIn("Reinstalling the application", App.log(process))

    def test_the_platform_option_runs_on_x11_but_for_the_headless_ones(self):
        process = self.app.start("-platform", "vnc")
        self.assertTrue(self.app.wait_log(process, "files in ", 30), App.log(process))
        self.assertEqual(tcp_listeners(process.pid), [], "no VNC server")
        self.assertIn('-platform "vnc" is set aside.', App.log(process))
        self.assertTrue(wait_until(lambda: self.panel_windows(), 30), App.log(process))
        self.assertEqual(self.quit(process), 0, App.log(process))
        # A headless platform needs no display at all.
        self.app.env.pop("DISPLAY")
        process = self.app.start("-platform", "offscreen")
        self.assertTrue(self.app.wait_log(process, "files in ", 30), App.log(process))
        self.assertEqual(self.quit(process), 0, App.log(process))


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


class UnknownOptions(AppTestCase):
    """An option the app does not know is named on standard error and ends the launch with status 2 before
    the data folder, the lock or the running copy is touched."""
    tray = False

    def test_unknown_options_end_with_status_2_and_reach_no_copy(self):
        first = self.app.start()
        self.assertTrue(self.app.wait_log(first, "files in "), App.log(first))
        self.assertTrue(wait_until(lambda: socket_in(self.app.runtime), 30))
        elsewhere = dict(self.app.env, WRENLINGS_HOME=os.path.join(self.app.root, "never"))
        for arguments in (["--bogus"], ["-v"], ["-hv"], ["--HELP"], ["--help=x"], ["--version=1"],
                          ["wrenlings://add/melo", "--bogus"], ["-display"]):
            for environment in (self.app.env, elsewhere):
                with self.subTest(arguments=arguments, home=environment["WRENLINGS_HOME"]):
                    result = subprocess.run([test_app.BINARY, *arguments], env=environment, capture_output=True,
                                            timeout=30)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertEqual(result.stdout, b"")
                    said = result.stderr.decode()
                    self.assertIn(f'"{arguments[-1]}"', said)
                    self.assertIn("wrenlings --help", said)
        self.assertFalse(os.path.exists(elsewhere["WRENLINGS_HOME"]))
        # A link handed over after them arrives alone.
        later = self.app.start("wrenlings://add/melo")
        self.assertEqual(later.wait(30), 0, App.log(later))
        self.assertTrue(self.app.wait_log(first, "link: wrenlings://add/melo", 30), App.log(first))
        self.assertEqual(App.log(first).count("link: "), 1, App.log(first))
        self.assertNotIn("ignored", App.log(first))
        self.assertEqual(self.quit(first), 0)


if __name__ == "__main__":
    test_app.main()
