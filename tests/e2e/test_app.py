#!/usr/bin/env python3
"""End-to-end tests of the real application under Xvfb with a window manager and a tray.

    tests/e2e/test_app.py --binary build/bin/wrenlings [TestClass ...]
"""

import argparse
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(__file__))
from desktop import App, CatalogSite, Desktop, free_displays, prepare_x11_socket_folder, stop, wait_until  # noqa: E402

BINARY = None


def socket_in(runtime):
    """The path of the app's socket in a runtime folder (its name is drawn from the data folder), or None."""
    names = [n for n in os.listdir(runtime) if n.startswith("wrenlings-") and n.endswith(".socket")]
    return os.path.join(runtime, names[0]) if names else None


class AppTestCase(unittest.TestCase):
    tray = True
    size = "1280x800"
    bottom_panel = None  # a panel at the screen's foot, this many pixels high
    app_env = None

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(tray=cls.tray, size=cls.size, panel=cls.bottom_panel).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.__exit__(None, None, None)

    def setUp(self):
        self.app = App(self.desktop, BINARY, extra_env=self.app_env)

    def tearDown(self):
        self.app.cleanup()

    def quit(self, process):
        process.send_signal(signal.SIGTERM)
        try:
            return process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(5)
            self.fail("the app did not quit on SIGTERM:\n" + App.log(process))

    def panel_windows(self):
        return self.desktop.windows(cls="wrenlings")


class FirstRun(AppTestCase):
    def test_an_empty_data_folder_gets_no_record_files_and_no_tick(self):
        process = self.app.start()
        self.assertTrue(self.app.wait_log(process, "files in "), App.log(process))
        time.sleep(2)
        self.assertIsNone(process.poll(), App.log(process))
        for name in ("settings.json", "crew.json", "state.json"):
            self.assertFalse(os.path.exists(self.app.file(name)), name)
        self.assertEqual(self.quit(process), 0)
        for name in ("settings.json", "crew.json", "state.json"):
            self.assertFalse(os.path.exists(self.app.file(name)), f"{name} after quit")


class Setup(AppTestCase):
    def panel(self):
        """The setup panel's window: its position and size on screen."""
        for window in self.desktop.windows(cls="wrenlings"):
            values = self.desktop.geometry(window)
            if values.get("WIDTH") == 360 and values.get("HEIGHT") == 760:
                return values
        return None

    def click(self, panel, x, y):
        # A warp raises no raw motion; the nudge does, as a real mouse would, so the panel takes the click.
        self.desktop.run(["xdotool", "mousemove", str(panel["X"] + x), str(panel["Y"] + y)])
        self.desktop.run(["xdotool", "mousemove_relative", "--", "1", "0"])
        self.desktop.run(["xdotool", "mousemove_relative", "--", "-1", "0"])
        time.sleep(0.3)
        self.desktop.run(["xdotool", "click", "1"])

    def test_skipping_setup_saves_the_default_crew_and_host(self):
        process = self.app.start()
        panel = wait_until(self.panel, 15)
        self.assertTrue(panel, App.log(process))
        time.sleep(3)  # the guide peeks out and its card arrives
        self.click(panel, 47, 381)  # "Skip setup"
        time.sleep(2.5)
        self.assertFalse(os.path.exists(self.app.file("settings.json")), "nothing is saved before the end")
        # "Let's go"; on a busy machine the final card may still be settling, so a missed click is retried.
        # The crew is written before the settings, each with its own syncs: wait for both.
        saved = lambda: all(os.path.exists(self.app.file(name)) for name in ("crew.json", "settings.json"))
        for _ in range(4):
            self.click(panel, 233, 322)
            if wait_until(saved, 8):
                break
        self.assertTrue(os.path.exists(self.app.file("crew.json")), App.log(process))
        settings = self.app.read_json("settings.json")
        crew = self.app.read_json("crew.json")
        self.assertTrue(settings["onboarded"])
        self.assertTrue(crew["members"], crew)
        self.assertIn(crew.get("host"), crew["members"].values())
        self.assertTrue(self.app.wait_log(process, "setup finished; key window: "), App.log(process))
        self.assertEqual(self.quit(process), 0)
        self.assertTrue(os.path.exists(self.app.file("state.json")))


class SmallScreen(AppTestCase):
    """Browse and Settings on a 1024 x 768 screen, in the window manager's frame."""
    size = "1024x768"

    def frame(self, window):
        """The window with its frame on screen, and the work area: (x, y, width, height) each."""
        return self.desktop.frame(window), self.desktop.work_area()

    def inside(self, window):
        return self.desktop.inside_work_area(window)

    def test_browse_and_settings_open_inside_the_work_area(self):
        self.app.onboard()
        process = self.app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 15), App.log(process))
        link = self.app.start("wrenlings://add/melo")
        self.assertEqual(link.wait(10), 0, App.log(link))
        browse = wait_until(lambda: self.desktop.windows(name="^Browse characters$"), 15)
        self.assertTrue(browse, App.log(process))
        self.assertTrue(wait_until(lambda: self.inside(browse[0]), 10), self.frame(browse[0]))
        self.desktop.run(["xdotool", "windowactivate", "--sync", str(browse[0])], check=False)
        self.desktop.run(["xdotool", "key", "ctrl+comma"])
        self.assertTrue(wait_until(lambda: self.desktop.windows(name="^Settings$"), 10), App.log(process))
        self.assertTrue(self.inside(browse[0]), self.frame(browse[0]))
        self.assertEqual(self.quit(process), 0)


class HiDpiScreen(SmallScreen):
    """The same on 2560 x 1440 at scale 2."""
    size = "2560x1440"
    app_env = {"QT_SCALE_FACTOR": "2"}


class KeyboardFocus(AppTestCase):
    """The setup card answers the keyboard and gives it back; reminders never take it."""

    def setUp(self):
        super().setUp()
        # Another program's window has the keyboard, as the user's would.
        self.other_said = tempfile.TemporaryFile()
        self.other = subprocess.Popen(["xev", "-name", "e2e-typing-here"], env=self.desktop.env,
                                      stdout=subprocess.DEVNULL, stderr=self.other_said)
        found = wait_until(lambda: self.desktop.windows(name="e2e-typing-here"), 30)
        if not found:
            self.other_said.seek(0)
            said = self.other_said.read().decode(errors="replace")
            ended = self.other.poll()
            state = "runs" if ended is None else f"ended with {ended}"
            tree = self.desktop.run(["xwininfo", "-root", "-tree"], check=False)
            self.fail(f"the other window did not show; xev {state} and said: {said!r}\n"
                      f"the display's windows:\n{tree}")
        self.other_window = found[0]
        self.desktop.run(["xdotool", "windowactivate", "--sync", str(self.other_window)], check=False)
        self.assertTrue(wait_until(lambda: self.desktop.focus() == self.other_window, 5), self.desktop.focus())

    def tearDown(self):
        stop(self.other)
        self.other_said.close()
        super().tearDown()

    def test_setup_goes_by_keys_alone_and_gives_the_keyboard_back(self):
        process = self.app.start()
        panel = lambda: self.desktop.focus() in self.desktop.windows(cls="wrenlings")
        self.assertTrue(wait_until(panel, 15), f"the setup card did not take the keyboard: {self.desktop.focus()}\n"
                        + App.log(process))
        time.sleep(3)  # the guide peeks out and its card arrives
        self.desktop.keys("Tab", "space")  # from Continue to "Skip setup", pressed
        time.sleep(2.5)
        self.assertFalse(os.path.exists(self.app.file("settings.json")), "nothing is saved before the end")
        saved = lambda: all(os.path.exists(self.app.file(name)) for name in ("crew.json", "settings.json"))
        for _ in range(4):  # the final card may still be settling on a busy machine
            self.desktop.keys("Return")  # "Let's go"
            if wait_until(saved, 8):
                break
        self.assertTrue(saved(), App.log(process))
        self.assertTrue(self.app.read_json("settings.json")["onboarded"])
        self.assertTrue(wait_until(lambda: self.desktop.focus() == self.other_window, 5),
                        f"the keyboard stayed with {self.desktop.focus()}, not {self.other_window}")
        self.assertEqual(self.quit(process), 0)

    def test_a_visit_takes_no_keyboard(self):
        self.app.onboard()
        process = self.app.start()  # the first tick brings the day's hello

        def visited():
            if not os.path.exists(self.app.file("state.json")):
                return False
            with open(self.app.file("state.json")) as state:
                return "lastVisitAt" in state.read()
        self.assertTrue(wait_until(visited, 20), App.log(process))
        time.sleep(1)
        self.assertEqual(self.desktop.focus(), self.other_window)
        self.assertEqual(self.quit(process), 0)


class DesktopStart(unittest.TestCase):
    """A window mapped as soon as the desktop is up is managed, however long the window manager takes to start."""

    def test_a_window_mapped_at_once_is_managed_after_a_slow_window_manager_start(self):
        # Openbox reads its settings after it has taken the screen; a FIFO in their place holds it there.
        config = tempfile.mkdtemp(prefix="wrenlings-e2e-config-")
        self.addCleanup(shutil.rmtree, config, ignore_errors=True)
        os.makedirs(os.path.join(config, "openbox"))
        settings = os.path.join(config, "openbox", "rc.xml")
        os.mkfifo(settings)

        def release():
            with open(settings, "w") as f:  # opens once openbox reads it
                time.sleep(2)
                f.write('<?xml version="1.0"?><openbox_config xmlns="http://openbox.org/3.4/rc"/>')
        holder = threading.Thread(target=release, daemon=True)
        holder.start()
        with mock.patch.dict(os.environ, {"XDG_CONFIG_HOME": config}):
            desktop = Desktop(tray=False).__enter__()
        self.addCleanup(desktop.__exit__, None, None, None)
        other = subprocess.Popen(["xev", "-name", "e2e-mapped-at-once"], env=desktop.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop, other)
        self.assertTrue(wait_until(lambda: desktop.windows(name="e2e-mapped-at-once"), 30),
                        desktop.run(["xwininfo", "-root", "-tree"], check=False))
        holder.join(10)


class Onboarded(AppTestCase):
    def test_writes_the_state_at_launch_and_saves_it_on_sigterm(self):
        self.app.onboard()
        process = self.app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 15), App.log(process))
        state = self.app.read_json("state.json")
        self.assertIn("helloDayKey", state, "the first tick greeted the user")
        os.remove(self.app.file("state.json"))
        self.assertEqual(self.quit(process), 0)
        self.assertTrue(os.path.exists(self.app.file("state.json")), "the termination save ran")
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 1))

    def test_a_second_launch_quits_and_touches_nothing(self):
        self.app.onboard()
        first = self.app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 15), App.log(first))
        before = {n: os.stat(self.app.file(n)).st_mtime_ns for n in ("settings.json", "crew.json", "state.json")}
        second = self.app.start()
        self.assertEqual(second.wait(10), 0)
        self.assertIn(f"another Wrenlings is running (pid {first.pid}); quitting", App.log(second))
        after = {n: os.stat(self.app.file(n)).st_mtime_ns for n in before}
        self.assertEqual(before, after)
        self.assertIsNone(first.poll())
        self.quit(first)

    def test_twenty_launches_at_once_leave_one_running(self):
        self.app.onboard()
        processes = [self.app.start() for _ in range(20)]
        time.sleep(1)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and sum(p.poll() is None for p in processes) > 1:
            time.sleep(0.1)
        running = [p for p in processes if p.poll() is None]
        self.assertEqual(len(running), 1, [App.log(p) for p in processes if p.poll() is None])
        self.assertTrue(all(p.returncode == 0 for p in processes if p not in running))
        self.quit(running[0])

    def test_a_link_reaches_the_running_instance(self):
        self.app.onboard()
        first = self.app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 15), App.log(first))
        second = self.app.start("wrenlings://add/melo")
        self.assertEqual(second.wait(10), 0)
        self.assertTrue(self.app.wait_log(first, "link: wrenlings://add/melo"), App.log(first))
        third = self.app.start("https://someone:secret@example.com/private?q=1")
        self.assertEqual(third.wait(10), 0)
        self.assertTrue(self.app.wait_log(first, "ignored a URL that is not a wrenlings: link: https://example.com"))
        self.assertNotIn("secret", App.log(first))
        self.quit(first)

    def test_a_link_sent_while_the_first_launch_is_starting_arrives(self):
        self.app.onboard()
        first = self.app.start()
        lock = self.app.file("wrenlings.lock")

        def holds():
            try:
                with open(lock) as f:
                    return f.readline().strip().lstrip("0") == str(first.pid)
            except OSError:
                return False
        self.assertTrue(wait_until(holds, 15, interval=0.001), App.log(first))
        # Held still the moment it took the lock, as a slow start would hold it.
        first.send_signal(signal.SIGSTOP)
        try:
            second = self.app.start("wrenlings://add/melo")
            time.sleep(1)
        finally:
            first.send_signal(signal.SIGCONT)
        self.assertEqual(second.wait(30), 0, App.log(second))
        self.assertTrue(self.app.wait_log(first, "link: wrenlings://add/melo", 30), App.log(first))
        self.quit(first)

    def test_the_lock_file_and_the_socket_removed_under_the_running_copy(self):
        self.app.onboard()
        first = self.app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 15), App.log(first))
        self.assertTrue(wait_until(lambda: socket_in(self.app.runtime), 15))
        os.remove(self.app.file("wrenlings.lock"))
        os.remove(socket_in(self.app.runtime))
        self.assertTrue(self.app.wait_log(first, "again after it was removed", 15), App.log(first))
        second = self.app.start("wrenlings://add/melo")
        self.assertEqual(second.wait(30), 0, App.log(second))
        self.assertIn("another Wrenlings is running", App.log(second))
        self.assertTrue(self.app.wait_log(first, "link: wrenlings://add/melo", 15), App.log(first))
        self.assertIsNone(first.poll())
        self.quit(first)

    def test_idle_connections_cannot_take_the_descriptors_the_app_needs(self):
        self.app.onboard()
        binary = self.app.binary
        self.app.binary = "prlimit"
        first = self.app.start("--nofile=100:160", binary)
        self.app.binary = binary
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 15), App.log(first))
        self.assertTrue(wait_until(lambda: socket_in(self.app.runtime), 15))
        with open(f"/proc/{first.pid}/limits") as f:
            limit = next(line for line in f if line.startswith("Max open files")).split()
        self.assertEqual(limit[3:5], ["160", "160"], "the soft limit is raised to the hard one")
        idle = []
        try:
            for _ in range(150):
                client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                client.connect(socket_in(self.app.runtime))
                idle.append(client)
            # Queued behind them, a launch still hands its link over at once.
            second = self.app.start("wrenlings://add/melo")
            self.assertEqual(second.wait(30), 0, App.log(second))
            time.sleep(1)
            self.assertIsNone(first.poll(), App.log(first))
        finally:
            for client in idle:
                client.close()
        self.assertTrue(self.app.wait_log(first, "link: wrenlings://add/melo", 30), App.log(first))
        self.assertEqual(self.quit(first), 0)

    def test_start_at_login_writes_and_removes_the_autostart_file(self):
        autostart = os.path.join(self.app.config, "autostart", "wrenlings.desktop")
        self.app.onboard(settings={"onboarded": True, "startAtLogin": True})
        process = self.app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(autostart), 15), App.log(process))
        result = subprocess.run(["desktop-file-validate", autostart], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.quit(process)
        self.app.onboard(settings={"onboarded": True, "startAtLogin": False})
        process = self.app.start()
        self.assertTrue(wait_until(lambda: not os.path.exists(autostart), 15), App.log(process))
        self.quit(process)


class Windows(AppTestCase):
    """The Browse window as the user reaches it: the status menu, the window's own menu, and links."""

    def window(self, title, timeout=15):
        found = wait_until(lambda: self.desktop.windows(name=f"^{title}$"), timeout)
        return found[0] if found else None

    def choose_from_status_menu(self, ups):
        """Opens the status menu and chooses the item `ups` places above its end (Quit is 1); None leaves it
        open."""
        tray_icons = wait_until(
            lambda: [w for w in self.panel_windows() if self.desktop.geometry(w).get("WIDTH", 0) <= 32], 10)
        self.assertTrue(tray_icons, "no status icon")
        icon = self.desktop.geometry(tray_icons[0])
        before = set(self.panel_windows())
        self.desktop.run(["xdotool", "mousemove", str(icon["X"] + 8), str(icon["Y"] + 8), "click", "3"])
        self.assertTrue(wait_until(lambda: set(self.panel_windows()) - before, 10), "the status menu did not open")
        time.sleep(0.3)
        if ups is not None:
            self.desktop.run(["xdotool", "key", *(["Up"] * ups), "Return"])

    def test_the_status_menu_and_the_window_menu_open_browse_and_settings(self):
        self.app.onboard()
        process = self.app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 15), App.log(process))
        self.assertIsNone(self.window("Browse characters", 1))

        self.choose_from_status_menu(4)  # "Browse characters…"
        browse = self.window("Browse characters")
        self.assertTrue(browse, App.log(process))
        size = self.desktop.geometry(browse)
        self.assertGreaterEqual(size["WIDTH"], 760)

        # The island's panel lies over the top of the grid. Below the island's bubble it takes no clicks: one
        # there reaches the Boo tile beneath (under the offline banner), whose detail offers "Add to crew"
        # below a note of two lines.
        panels = [g for g in map(self.desktop.geometry, self.panel_windows()) if g.get("WIDTH") == 340]
        self.assertTrue(panels, "no island panel")
        panel = panels[0]
        self.desktop.run(["xdotool", "mousemove", str(panel["X"] + 85), str(panel["Y"] + 305), "click", "1"])
        self.assertTrue(self.click_until(
            browse, 122, 654, lambda: self.app.read_json("crew.json")["members"].get("sleep") == "snooze"),
            App.log(process))

        # The window's own menu: Settings… switches the pane (and the title); Close closes it.
        self.desktop.run(["xdotool", "windowactivate", "--sync", str(browse)], check=False)
        self.desktop.run(["xdotool", "key", "ctrl+comma"])
        self.assertTrue(self.window("Settings"), App.log(process))
        self.desktop.run(["xdotool", "key", "ctrl+w"])
        self.assertTrue(wait_until(lambda: not self.desktop.windows(name="^Settings$"), 10))
        self.assertIsNone(process.poll(), "closing the window must not quit the app")

        self.choose_from_status_menu(3)  # "Settings…"
        self.assertTrue(self.window("Settings"), App.log(process))
        self.assertEqual(self.quit(process), 0)

    def shown_and_active(self, window):
        viewable = "IsViewable" in self.desktop.run(["xwininfo", "-id", str(window)], check=False)
        active = self.desktop.run(["xdotool", "getactivewindow"], check=False).strip()
        return viewable and active == str(window)

    def minimise(self, window):
        self.desktop.run(["xdotool", "windowminimize", "--sync", str(window)], check=False)
        self.assertTrue(wait_until(lambda: not self.shown_and_active(window), 10), "the window did not minimise")

    def test_a_minimised_window_comes_back_by_a_link_and_by_the_tray(self):
        self.app.onboard()
        process = self.app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 15), App.log(process))
        self.choose_from_status_menu(4)  # "Browse characters…"
        browse = self.window("Browse characters")
        self.assertTrue(browse, App.log(process))
        self.assertTrue(wait_until(lambda: self.shown_and_active(browse), 10))

        self.minimise(browse)
        link = self.app.start("wrenlings://add/melo")
        self.assertEqual(link.wait(10), 0, App.log(link))
        self.assertTrue(wait_until(lambda: self.shown_and_active(browse), 10), "a link left the window minimised")

        self.minimise(browse)
        self.choose_from_status_menu(3)  # "Settings…": the same window, on its Settings pane
        self.assertTrue(wait_until(lambda: self.shown_and_active(browse), 10), "the tray left the window minimised")
        self.assertEqual(self.window("Settings", 5), browse)
        self.assertEqual(self.quit(process), 0)

    def test_ctrl_q_quits_with_the_status_menu_open_and_in_browse(self):
        self.app.onboard()
        for where in ("status menu", "Browse"):
            process = self.app.start()
            self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 15), App.log(process))
            os.remove(self.app.file("state.json"))
            if where == "Browse":
                self.choose_from_status_menu(4)  # "Browse characters…"
                browse = self.window("Browse characters")
                self.assertTrue(browse, App.log(process))
                self.desktop.run(["xdotool", "windowactivate", "--sync", str(browse)], check=False)
                self.assertTrue(wait_until(lambda: self.shown_and_active(browse), 10))
            else:
                self.choose_from_status_menu(None)
            self.desktop.run(["xdotool", "key", "ctrl+q"])
            try:
                code = process.wait(10)
            except subprocess.TimeoutExpired:
                self.quit(process)
                self.fail(f"Ctrl+Q did not quit from the {where}")
            self.assertEqual(code, 0, App.log(process))
            self.assertTrue(os.path.exists(self.app.file("state.json")), f"quitting from the {where} saved")

    def click_until(self, window, from_right, down, done, tries=4):
        """Clicks at a point of `window` (from its right edge and its top) until `done()` answers true; a
        busy machine may still be laying the pane out when the first click arrives."""
        for _ in range(tries):
            g = self.desktop.geometry(window)
            self.desktop.run(["xdotool", "mousemove", str(g["X"] + g["WIDTH"] - from_right), str(g["Y"] + down),
                              "click", "1"])
            if wait_until(done, 5):
                return True
        return False

    def island_shows(self, colour):
        """Whether a colour of a character covers part of the island at the top centre of the screen."""
        shot = os.path.join(self.app.root, "island.png")
        self.desktop.screenshot(shot)
        share = subprocess.run(
            ["convert", shot, "-crop", "190x160+545+0", "+repage", "-fuzz", "8%", "-fill", "rgb(255,0,255)",
             "-opaque", colour, "-fuzz", "0", "-fill", "black", "+opaque", "rgb(255,0,255)", "-fill", "white",
             "-opaque", "rgb(255,0,255)", "-format", "%[fx:mean]", "info:"],
            capture_output=True, text=True, check=True).stdout
        return float(share) > 0.02

    def test_a_catalog_character_downloads_is_tried_joins_the_crew_hosts_and_stays_offline(self):
        build = os.path.dirname(os.path.dirname(BINARY))
        binary = os.path.join(os.path.dirname(BINARY), "wrenlings-testkey")
        if not os.path.exists(binary) or not os.path.exists(os.path.join(build, "testkeys", "catalog.key")):
            self.skipTest("needs wrenlings-testkey and its keys")
        owl = "rgb(63,180,167)"  # the derived owl's body
        site = CatalogSite(build, {"e2e-ollie": ("ollie", "Olive")}).__enter__()
        try:
            self.app.cleanup()
            self.app = App(self.desktop, binary, extra_env={"WRENLINGS_CATALOG_URL": site.url})
            app = self.app
            app.onboard()
            # The link opens Browse on the character, which downloads at once.
            process = app.start("wrenlings://add/e2e-ollie")
            browse = self.window("Browse characters")
            self.assertTrue(browse, App.log(process))
            self.assertTrue(app.wait_log(process, "packs installed (e2e-ollie 1.0.0)"), App.log(process))
            self.assertIn("GET /catalog/index.json.sig 200", site.requests())
            self.assertFalse(self.island_shows(owl))

            def crew():
                return app.read_json("crew.json")

            # The detail pane's buttons, at the foot of its right-hand column: "Add to crew", then "Try in
            # notch" beside "In your crew", and "Make host" below them.
            self.assertTrue(self.click_until(browse, 122, 634, lambda: crew()["members"].get("focus") == "e2e-ollie"),
                            App.log(process))
            self.assertEqual(crew()["members"]["water"], "melo")
            self.assertTrue(self.click_until(browse, 283, 605, lambda: self.island_shows(owl)), "not tried")
            self.assertTrue(self.click_until(browse, 305, 644, lambda: crew().get("host") == "e2e-ollie"))
            self.assertEqual(self.quit(process), 0)

            # Offline: the catalog is gone, the downloaded character stays loaded and in the crew.
            site.__exit__(None, None, None)
            process = app.start("wrenlings://add/e2e-ollie")
            self.assertTrue(self.window("Browse characters"), App.log(process))
            self.assertTrue(app.wait_log(process, "catalog: offline"), App.log(process))
            self.assertIn("loaded 11 packs", App.log(process))
            self.assertEqual(crew()["members"].get("focus"), "e2e-ollie")
            self.assertEqual(crew().get("host"), "e2e-ollie")
            self.assertEqual(self.quit(process), 0)
        finally:
            site.__exit__(None, None, None)

    def test_an_installed_character_shows_from_a_data_folder_whose_name_is_not_utf8(self):
        tool = os.path.join(os.path.dirname(BINARY), "wrenlings-catalog-tool")
        if not os.path.exists(tool):
            self.skipTest("needs wrenlings-catalog-tool")
        owl = "rgb(63,180,167)"  # the derived owl's body
        # Bytes that are not UTF-8 in the data folder's name.
        home = os.path.join(self.app.root, os.fsdecode(b"data-\xff\xfe"))
        self.app.home = home
        self.app.env["WRENLINGS_HOME"] = home
        source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        # A newer installed copy of a built-in character, as the catalog leaves it in the data folder.
        subprocess.run([tool, "derive", "--from", os.path.join(source, "resources", "Packs", "ollie"),
                        "--id", "ollie", "--version", "9.0.0", "--name", "Olive",
                        "--out", os.path.join(home, "Packs", "ollie", "9.0.0")],
                       check=True, capture_output=True, timeout=60)
        self.app.onboard(crew={"order": ["water", "posture"],
                               "members": {"water": "ollie", "posture": "sir-pounce"}, "host": "ollie"})
        process = self.app.start()
        self.assertTrue(self.app.wait_log(process, "files in "), App.log(process))
        self.assertTrue(wait_until(lambda: self.island_shows(owl), 15), App.log(process))
        self.assertEqual(self.quit(process), 0)
        self.assertTrue(os.path.exists(self.app.file("state.json")))


class OneCopyPerDataFolder(AppTestCase):
    tray = False

    def test_launches_with_other_runtime_folders_or_none_find_the_running_copy(self):
        self.app.onboard()
        first = self.app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 30), App.log(first))
        before = {n: os.stat(self.app.file(n)).st_mtime_ns for n in ("settings.json", "crew.json", "state.json")}
        other = os.path.join(self.app.root, "other-runtime")
        os.makedirs(other, mode=0o700)
        original = dict(self.app.env)
        for runtime, link in ((other, "wrenlings://add/melo"), (None, "wrenlings://add/sir-pounce")):
            self.app.env = dict(original)
            if runtime is None:
                self.app.env.pop("XDG_RUNTIME_DIR")
            else:
                self.app.env["XDG_RUNTIME_DIR"] = runtime
            later = self.app.start(link)
            self.assertEqual(later.wait(30), 0, App.log(later))
            self.assertIn(f"another Wrenlings is running (pid {first.pid}); quitting", App.log(later))
            self.assertTrue(self.app.wait_log(first, f"link: {link}", 30), App.log(first))
        self.app.env = original
        self.assertIsNone(first.poll(), "the running copy goes on")
        self.assertEqual(before, {n: os.stat(self.app.file(n)).st_mtime_ns for n in before})
        self.assertEqual(self.quit(first), 0)

    def test_lock_and_socket_under_folder_names_that_are_not_utf8(self):
        # Surrogate escapes stand for the raw bytes, which reach the app's environment unchanged.
        home = os.path.join(self.app.root, os.fsdecode(b"data-\xff\xfe-\xe9t\xe9"))
        runtime = os.path.join(self.app.root, os.fsdecode(b"run-\xff-\xe9"))
        os.makedirs(runtime, mode=0o700)
        self.app.home = home
        self.app.env.update({"WRENLINGS_HOME": home, "XDG_RUNTIME_DIR": runtime})
        self.app.onboard()
        first = self.app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 30), App.log(first))
        self.assertTrue(os.path.exists(os.path.join(home, "wrenlings.lock")))
        self.assertTrue(wait_until(lambda: socket_in(runtime), 30))
        second = self.app.start("wrenlings://add/melo")
        self.assertEqual(second.wait(30), 0, App.log(second))
        self.assertTrue(self.app.wait_log(first, "link: wrenlings://add/melo", 30), App.log(first))
        self.assertEqual(self.quit(first), 0)
        self.assertIsNone(socket_in(runtime), "the socket goes with the app")
        # A name read as text would have its bad bytes replaced (U+FFFD) and the socket or the lock would land
        # in a sibling of that name. (Qt itself may leave an empty one behind for its own runtime folder.)
        root = os.fsencode(self.app.root)
        stray = [n for n in os.listdir(root) if b"\xef\xbf\xbd" in n and os.listdir(os.path.join(root, n))]
        self.assertEqual(stray, [], "nothing of the app's in a stray folder")


class DisplayGoesAway(unittest.TestCase):
    def test_the_x_server_dies_under_the_running_app(self):
        desktop = Desktop(tray=False).__enter__()
        app = App(desktop, BINARY)
        try:
            app.onboard()
            process = app.start()
            self.assertTrue(wait_until(lambda: os.path.exists(app.file("state.json")), 30), App.log(process))
            self.assertTrue(wait_until(lambda: socket_in(app.runtime), 30))
            socket = socket_in(app.runtime)
            os.remove(app.file("state.json"))
            desktop.processes[0].kill()  # the X server, as a crash would take it
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                self.fail("the app did not end with its display:\n" + App.log(process))
            self.assertTrue(os.path.exists(app.file("state.json")), "the quit sequence saved:\n" + App.log(process))
            app.read_json("state.json")
            self.assertFalse(os.path.exists(socket), "the socket is removed")
        finally:
            app.cleanup()
            desktop.__exit__(None, None, None)


class Displays(unittest.TestCase):
    """Launches against displays that do not answer end with a line of the app's own, never an abort."""

    def test_unreachable_displays_end_with_a_line_and_headless_platforms_run(self):
        cases = [
            ({}, 1, "Wrenlings needs a graphical session"),
            ({"DISPLAY": ":999"}, 1, 'Wrenlings cannot open the X11 display ":999": no X server answers there.'),
            ({"DISPLAY": "not a display"}, 1, 'Wrenlings cannot open the X11 display "not a display"'),
            ({"WAYLAND_DISPLAY": "wayland-99"}, 1, "Wrenlings needs an X11 display"),
            ({"QT_QPA_PLATFORM": "xcb", "DISPLAY": ":998"}, 1, 'cannot open the X11 display ":998"'),
            # The app's windows are X11 windows whatever platform is named.
            ({"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": "wayland-99"}, 1, "Wrenlings needs an X11 display"),
            ({"QT_QPA_PLATFORM": "offscreen"}, None, "files in "),
        ]
        for extra, status, line in cases:
            with self.subTest(env=extra):
                app = App(None, BINARY)
                try:
                    for key in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
                        app.env.pop(key, None)
                    app.env.update(extra)
                    process = app.start()
                    if status is None:
                        self.assertTrue(app.wait_log(process, line, 30), App.log(process))
                        process.send_signal(signal.SIGTERM)
                        self.assertEqual(process.wait(30), 0, App.log(process))
                    else:
                        self.assertEqual(process.wait(30), status, App.log(process))
                        self.assertIn(line, App.log(process))
                        self.assertNotIn("Reinstalling the application", App.log(process))
                finally:
                    app.cleanup()

    def test_an_x_server_that_never_answers_is_left_after_a_few_seconds(self):
        prepare_x11_socket_folder()
        # Mute where X servers listen: on the abstract socket clients try first and on the socket file, so
        # that no other server answers on the number.
        mute, abstract = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM), socket.socket(socket.AF_UNIX)
        for number in free_displays(7000):
            try:
                abstract.bind(f"\0/tmp/.X11-unix/X{number}")
                break
            except OSError:
                continue
        path = f"/tmp/.X11-unix/X{number}"
        app = App(None, BINARY)
        try:
            abstract.listen(4)
            mute.bind(path)
            mute.listen(4)
            app.env.pop("QT_QPA_PLATFORM", None)
            app.env["DISPLAY"] = f":{number}"
            process = app.start()
            try:
                self.assertEqual(process.wait(30), 1, App.log(process))
            except subprocess.TimeoutExpired:
                self.fail("the launch hangs on a mute X server:\n" + App.log(process))
            self.assertIn(f'Wrenlings cannot open the X11 display ":{number}": the X server there did not answer '
                          "within 4 seconds.", App.log(process))
        finally:
            mute.close()
            abstract.close()
            os.unlink(path)
            app.cleanup()


class PlatformsNamed(AppTestCase):
    """The app runs on X11 whatever platform the desktop names, and a Wayland compositor that never answers
    does not stop it."""

    def test_named_platforms_are_set_aside_for_x11(self):
        for platform in ("wayland", "x11", "eglfs"):
            with self.subTest(platform=platform):
                self.app.env["QT_QPA_PLATFORM"] = platform
                process = self.app.start()
                self.assertTrue(self.app.wait_log(process, "files in ", 30), App.log(process))
                self.assertIn(f'QT_QPA_PLATFORM="{platform}" is set aside.', App.log(process))
                self.assertEqual(self.quit(process), 0)
        # A screen the X server does not have.
        self.app.env["DISPLAY"] = self.desktop.env["DISPLAY"] + ".5"
        process = self.app.start()
        self.assertEqual(process.wait(30), 1, App.log(process))
        self.assertIn("the X server there has no screen 5", App.log(process))
        self.assertNotIn("Reinstalling the application", App.log(process))

    def test_a_wayland_compositor_that_never_answers_leaves_the_app_running(self):
        self.app.onboard()
        path = os.path.join(self.app.runtime, "wayland-mute")
        mute = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            mute.bind(path)
            mute.listen(4)
            self.app.env["WAYLAND_DISPLAY"] = path
            process = self.app.start()
            self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 30), App.log(process))
            self.assertEqual(App.log(process).count(f"the Wayland compositor {path} does not answer"), 1,
                             App.log(process))
            self.assertEqual(self.quit(process), 0)
        finally:
            mute.close()


class CommandLine(AppTestCase):
    tray = False

    def test_help_and_version_print_and_end_without_reaching_the_running_copy(self):
        first = self.app.start()
        self.assertTrue(self.app.wait_log(first, "files in "), App.log(first))
        version = subprocess.run([BINARY, "--version"], env=self.app.env, capture_output=True, timeout=10)
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertRegex(version.stdout.decode(), r"^Wrenlings \S+ \(\d+\)\n$")
        # Without a display, and with a data folder that does not exist yet: nothing is touched.
        env = dict(self.app.env)
        env.pop("DISPLAY", None)
        env["WRENLINGS_HOME"] = os.path.join(self.app.root, "never")
        for environment in (self.app.env, env):
            for argument in ("--help", "-h"):
                shown = subprocess.run([BINARY, argument], env=environment, capture_output=True, timeout=10)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertTrue(shown.stdout.decode().startswith("Usage: wrenlings"), shown.stdout)
                self.assertIn("WRENLINGS_HOME", shown.stdout.decode())
                self.assertEqual(shown.stderr, b"")
        self.assertFalse(os.path.exists(env["WRENLINGS_HOME"]))
        time.sleep(0.5)
        self.assertNotIn("ignored an argument", App.log(first))
        self.assertEqual(self.quit(first), 0)


class IslandWithoutCompositor(AppTestCase):
    """On a desktop without a compositing manager the island's translucent panel shows only what it draws;
    a compositing manager that starts blends the whole window, and one that stops hands the cut back."""

    ROOT = (46, 160, 90)

    def panel(self):
        for window in self.panel_windows():
            g = self.desktop.geometry(window)
            if g.get("WIDTH") == 340 and g.get("HEIGHT") == 370:
                return window, g
        return None, None

    def pixels(self, g, points):
        shot = os.path.join(self.app.root, "island.png")
        self.desktop.screenshot(shot)
        raw = subprocess.run(["convert", shot, "-crop", f"{g['WIDTH']}x{g['HEIGHT']}+{g['X']}+{g['Y']}", "+repage",
                              "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        return [tuple(raw[(y * g["WIDTH"] + x) * 3:(y * g["WIDTH"] + x) * 3 + 3]) for x, y in points]

    def shaped(self, window):
        return "No window shape defined" not in self.desktop.run(["xwininfo", "-shape", "-id", str(window)])

    def test_only_what_the_island_draws_covers_the_desktop(self):
        self.desktop.run(["xsetroot", "-solid", "#%02x%02x%02x" % self.ROOT])
        self.addCleanup(self.desktop.run, ["xsetroot", "-solid", "black"])
        self.app.onboard()
        process = self.app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 15), App.log(process))
        # "Poke Melo", the first item that can be chosen, brings the host out with a line.
        icons = wait_until(lambda: [w for w in self.panel_windows() if self.desktop.geometry(w).get("WIDTH", 99) <= 32],
                           10)
        self.assertTrue(icons, "no status icon")
        icon = self.desktop.geometry(icons[0])
        self.desktop.run(["xdotool", "mousemove", str(icon["X"] + 8), str(icon["Y"] + 8), "click", "3"])
        time.sleep(1)
        self.desktop.run(["xdotool", "key", "Down", "Return"])
        window, g = wait_until(lambda: self.panel()[0] and self.panel(), 10) or (None, None)
        self.assertTrue(window, "no island panel")
        # The panel's corners and sides lie outside the island, the character and the bubble; the island's
        # top middle is drawn.
        outside = [(3, 3), (336, 3), (3, 180), (336, 180), (3, 366), (336, 366), (60, 120), (280, 120)]
        self.assertTrue(wait_until(lambda: set(self.pixels(g, outside)) == {self.ROOT}, 10),
                        self.pixels(g, outside))
        self.assertTrue(wait_until(lambda: self.pixels(g, [(170, 8)])[0] != self.ROOT, 10), "no island drawn")
        self.assertTrue(self.shaped(window))

        compositor = subprocess.Popen(["xcompmgr"], env=self.desktop.env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_until(lambda: not self.shaped(window), 10), "the shape stayed with a compositor")
            # The compositor paints the desktop itself (without a wallpaper pixmap, in its own grey); the
            # panel's clear parts blend with it.
            below = {"X": g["X"], "Y": g["Y"] + g["HEIGHT"], "WIDTH": g["WIDTH"], "HEIGHT": 20}
            self.assertTrue(wait_until(lambda: set(self.pixels(g, outside)) == set(self.pixels(below, [(3, 10)])),
                                       10), self.pixels(g, outside))
        finally:
            stop(compositor)
        self.assertTrue(wait_until(lambda: self.shaped(window), 10), "no shape once the compositor stopped")
        self.assertIsNone(process.poll(), App.log(process))
        self.assertEqual(self.quit(process), 0)


class Accessibility(AppTestCase):
    """What a screen reader gets through AT-SPI during setup: named controls, and rectangles where the
    controls are drawn. The test brings its own session bus and accessibility bus."""

    PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_probe.py")
    SYSTEM_PYTHON = "/usr/bin/python3"
    LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
    DONE_FILL = (41, 87, 245)
    LATER_FILL = (233, 236, 242)

    @classmethod
    def setUpClass(cls):
        cls.bus = cls.launcher = None
        missing = [p for p in (cls.SYSTEM_PYTHON, cls.LAUNCHER) if not os.access(p, os.X_OK)]
        if missing or subprocess.run([cls.SYSTEM_PYTHON, "-c", "import pyatspi"], capture_output=True).returncode:
            raise unittest.SkipTest(f"AT-SPI cannot start here: no pyatspi or {missing} (python3-pyatspi, at-spi2-core)")
        super().setUpClass()
        # Both buses live in their own process groups, so everything they activate goes with them.
        cls.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                   start_new_session=True)
        address = cls.bus.stdout.readline().strip()
        if not address:
            cls.tearDownClass()
            raise unittest.SkipTest("AT-SPI cannot start here: no session bus")
        cls.bus_env = dict(cls.desktop.env, DBUS_SESSION_BUS_ADDRESS=address)
        cls.launcher = subprocess.Popen([cls.LAUNCHER, "--launch-immediately"], env=cls.bus_env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    @classmethod
    def tearDownClass(cls):
        for process in (cls.launcher, cls.bus):
            if process is not None and process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait(5)
        if cls.bus is not None:
            cls.bus.stdout.close()
        super().tearDownClass()

    def setUp(self):
        self.app = App(self.desktop, BINARY, extra_env={
            "DBUS_SESSION_BUS_ADDRESS": self.bus_env["DBUS_SESSION_BUS_ADDRESS"],
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"})

    def probe(self, *args):
        out = subprocess.run([self.SYSTEM_PYTHON, self.PROBE, *args], env=self.bus_env, capture_output=True,
                             text=True, timeout=30)
        return json.loads(out.stdout) if out.returncode == 0 and out.stdout.strip() else None

    def buttons(self):
        """Every push button offered now: name -> screen extents [x, y, width, height]."""
        tree = self.probe("tree") or []
        return {n["name"]: n["extents"] for n in tree if n["role"] == "push button"}

    def practice_settled(self):
        """The buttons offered once the practice bubble, which arrives with an animation, stays put."""
        first = self.buttons()
        time.sleep(0.5)
        return first.get("Done") and first == self.buttons() and first

    def act(self, role, name, then):
        """Runs the control's action, retried while the step is still arriving, until `then` holds."""
        def attempt():
            return self.probe("act", role, name) and wait_until(then, 3)
        return wait_until(attempt, 20, 0.5)

    def drawn(self, fill, near):
        """Where a button of colour `fill` is drawn on screen within 40 px of the rectangle `near`."""
        shot = os.path.join(self.app.root, "screen.png")
        self.desktop.screenshot(shot)
        x0, y0 = max(near[0] - 40, 0), max(near[1] - 40, 0)
        w, h = near[2] + 80, near[3] + 80
        raw = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x0}+{y0}", "+repage", "-depth", "8", "rgb:-"],
                             capture_output=True, check=True).stdout
        w = len(raw) // 3 // h
        hit = [all(abs(raw[i * 3 + c] - fill[c]) <= 4 for c in range(3)) for i in range(len(raw) // 3)]
        # Edges of text share the fill's colour here and there; a button fills whole runs of rows and columns.
        rows = [y for y in range(h) if sum(hit[y * w:(y + 1) * w]) >= 10]
        columns = [x for x in range(w) if sum(hit[x::w]) >= 10]
        if not rows or not columns:
            return None
        return [x0 + columns[0], y0 + rows[0], columns[-1] - columns[0] + 1, rows[-1] - rows[0] + 1]

    def click_centre(self, extents):
        x, y, w, h = extents
        # A warp raises no raw motion; the nudge does, as a real mouse would, so the panel takes the click.
        self.desktop.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
        self.desktop.run(["xdotool", "mousemove_relative", "--", "1", "0"])
        self.desktop.run(["xdotool", "mousemove_relative", "--", "-1", "0"])
        time.sleep(0.3)
        self.desktop.run(["xdotool", "click", "1"])

    def test_setup_names_the_time_buttons_by_row_and_places_the_practice_buttons_where_they_are_drawn(self):
        process = self.app.start()
        if not wait_until(lambda: "Continue" in self.buttons(), 20):
            self.assertIsNone(process.poll(), App.log(process))
            self.skipTest("AT-SPI cannot start here: the app never showed on the accessibility bus")
        self.assertTrue(self.act("push button", "Continue", lambda: "Back" in self.buttons()), App.log(process))
        # A crew with Sleep brings a time row to the timing step: Sleep takes Posture's place, each chip
        # toggled by the reader's own action.
        def picked(theme):
            return lambda: any(n["name"].endswith(", " + theme) for n in self.probe("tree") or []
                               if n["role"] == "image")
        self.assertTrue(wait_until(picked("Posture"), 10), self.probe("tree"))
        self.assertTrue(self.probe("act", "check box", "Posture"))
        self.assertTrue(wait_until(lambda: not picked("Posture")(), 5), "Posture stayed in the crew")
        self.assertTrue(self.probe("act", "check box", "Sleep"))
        self.assertTrue(wait_until(picked("Sleep"), 5), self.probe("tree"))
        self.assertTrue(self.act("push button", "Continue", lambda: "Step 3 of 4" in str(self.probe("tree"))))
        timing = lambda: any(name.endswith(" earlier") for name in self.buttons())
        self.assertTrue(wait_until(timing, 5), self.probe("tree"))

        steppers = sorted(n for n in self.buttons() if n.endswith((" earlier", " later")))
        self.assertIn("Bedtime earlier", steppers)
        self.assertIn("Bedtime later", steppers)
        self.assertEqual(len(steppers), len(set(steppers)))
        self.assertFalse([n for n in steppers if n.split(" ")[0] in ("Earlier", "Later")], steppers)

        practice = lambda: {"Done", "Later"} <= set(self.buttons())
        self.assertTrue(self.act("push button", "Continue", practice), self.buttons())

        offered = wait_until(self.practice_settled, 10)
        self.assertTrue(offered, self.buttons())
        for name, fill in (("Done", self.DONE_FILL), ("Later", self.LATER_FILL)):
            drawn = self.drawn(fill, offered[name])
            self.assertTrue(drawn, f"{name} is not drawn near {offered[name]}")
            self.assertTrue(all(abs(a - b) <= 2 for a, b in zip(drawn, offered[name])),
                            f"{name}: offered at {offered[name]}, drawn at {drawn}")

        # A click at the centre the reader announces answers the reminder.
        self.click_centre(offered["Done"])
        self.assertTrue(wait_until(lambda: "Let's go" in self.buttons(), 15), self.buttons())
        self.assertIsNone(process.poll(), App.log(process))
        self.assertEqual(self.quit(process), 0)


class CrashSafety(AppTestCase):
    tray = False

    def test_sigkill_around_saves_never_leaves_an_unreadable_file(self):
        self.app.onboard()
        rng = random.Random(1234)
        settings = self.app.read_json("settings.json")
        crew = self.app.read_json("crew.json")
        for i in range(40):
            process = self.app.start()
            # Kill anywhere from before the first save to just after it.
            time.sleep(rng.uniform(0.05, 1.2))
            process.kill()
            process.wait(5)
            self.assertEqual(self.app.read_json("settings.json"), settings)
            self.assertEqual(self.app.read_json("crew.json"), crew)
            if os.path.exists(self.app.file("state.json")):
                self.app.read_json("state.json")  # parses
            for name in os.listdir(self.app.home):
                self.assertFalse(".corrupt-" in name, f"round {i}: {name}")



class DataFolder(AppTestCase):
    tray = False
    leftover = "0F8FAD5B-D9CB-469F-A165-70867728950E"

    def test_temporaries_left_by_an_interrupted_save_are_removed_at_launch(self):
        self.app.onboard()
        settings = self.app.read_json("settings.json")
        crew = self.app.read_json("crew.json")
        # What a kill between writing a temporary file and renaming it leaves behind.
        stale = [os.path.join(self.app.home, f".state.json.tmp-{self.leftover}"),
                 os.path.join(self.app.home, f".crew.json.tmp-{self.leftover}"),
                 os.path.join(self.app.config, "Wrenlings", f".defaults.json.tmp-{self.leftover}")]
        hour_ago = time.time() - 3600
        for path in stale:
            with open(path, "w") as f:
                f.write('{"half": ')
            os.utime(path, (hour_ago, hour_ago))
        others = [os.path.join(self.app.home, "notes.tmp-1"), os.path.join(self.app.home, ".state.json.tmp-x")]
        for path in others:
            with open(path, "w") as f:
                f.write("not ours")
        process = self.app.start()
        self.assertTrue(self.app.wait_log(process, "files in "), App.log(process))
        for path in stale:
            self.assertFalse(os.path.exists(path), path)
        for path in others:
            self.assertTrue(os.path.exists(path), path)
        self.assertEqual(self.app.read_json("settings.json"), settings)
        self.assertEqual(self.app.read_json("crew.json"), crew)
        self.assertEqual(self.quit(process), 0)

    def test_a_linked_data_file_that_does_not_decode_is_set_aside_beside_its_target_and_keeps_its_link(self):
        # As a dotfile manager keeps it, with what a save killed there left beside the target.
        self.app.onboard()
        dots = os.path.join(self.app.root, "dotfiles")
        os.makedirs(dots)
        target = os.path.join(dots, "crew.json")
        with open(target, "w") as f:
            f.write('{"order": ')
        os.remove(self.app.file("crew.json"))
        os.symlink(target, self.app.file("crew.json"))
        stale = os.path.join(dots, f".crew.json.tmp-{self.leftover}")
        with open(stale, "w") as f:
            f.write('{"half": ')
        hour_ago = time.time() - 3600
        os.utime(stale, (hour_ago, hour_ago))
        process = self.app.start()
        self.assertTrue(self.app.wait_log(process, "files in "), App.log(process))
        self.assertEqual(self.quit(process), 0)
        self.assertTrue(os.path.islink(self.app.file("crew.json")))
        self.assertFalse(os.path.exists(stale))
        backups = [n for n in os.listdir(dots) if n.startswith("crew.json.corrupt-")]
        self.assertEqual(len(backups), 1, os.listdir(dots))
        with open(os.path.join(dots, backups[0])) as f:
            self.assertEqual(f.read(), '{"order": ')
        self.assertEqual([n for n in os.listdir(self.app.home) if ".corrupt-" in n], [])
        if os.path.exists(target):
            self.app.read_json("crew.json")  # a later save went through the link and parses

    def test_a_data_folder_that_cannot_be_looked_into_stops_the_launch_and_is_left_alone(self):
        def file_in_place(app):
            with open(app.home, "w") as f:
                f.write("a file where the data folder should be")

        def dangling_settings(app):
            app.onboard()
            os.remove(app.file("settings.json"))
            os.symlink(os.path.join(app.root, "dotfiles", "settings.json"), app.file("settings.json"))

        def dangling_folder(app):
            os.symlink(os.path.join(app.root, "unmounted", "Wrenlings"), app.home)

        for name, make in (("a file in its place", file_in_place),
                           ("a dangling link as a data file", dangling_settings),
                           ("a dangling link in its place", dangling_folder)):
            with self.subTest(name):
                app = App(self.desktop, BINARY)
                try:
                    make(app)

                    def outside_logs():
                        return sorted(n for n in os.listdir(app.root) if not n.endswith(".log"))
                    before = outside_logs()
                    listing = sorted(os.listdir(app.home)) if os.path.isdir(app.home) else None
                    process = app.start()
                    self.assertEqual(process.wait(10), 1, App.log(process))
                    self.assertIn("Wrenlings cannot start: ", App.log(process))
                    self.assertEqual(outside_logs(), before)
                    if listing is not None:
                        self.assertEqual(sorted(os.listdir(app.home)), listing)
                        self.assertTrue(os.path.islink(app.file("settings.json")))
                finally:
                    app.cleanup()


class NumbersUnderLocale(AppTestCase):
    """Pashto's decimal point is U+066B, two bytes: no number read and written back may lose its fraction."""
    tray = False
    locale = "ps_AF.UTF-8"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.locales = tempfile.mkdtemp(prefix="wrenlings-locales-")
        # Built privately (a machine may have no locale generated); a path with a "/" stays out of the
        # system's archive.
        subprocess.run(["localedef", "--no-archive", "-i", "ps_AF", "-f", "UTF-8",
                        os.path.join(cls.locales, cls.locale)], capture_output=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.locales, ignore_errors=True)
        super().tearDownClass()

    def test_a_launch_and_quit_keep_the_fractions_of_saved_numbers(self):
        self.assertTrue(os.path.isdir(os.path.join(self.locales, self.locale)), "localedef built no locale")
        self.app.env.update({"LOCPATH": self.locales, "LANG": self.locale, "LC_ALL": self.locale})
        self.app.onboard()
        # Ten minutes ago and three quarters of a second, in seconds since 2001-01-01.
        shown = float(int(time.time() - 978307200 - 600)) + 0.75
        self.app.write_json("state.json", {"lineHistory": {"melo|A line shown earlier": shown}})
        process = self.app.start()
        self.assertTrue(wait_until(lambda: "helloDayKey" in self.app.read_json("state.json"), 15), App.log(process))
        self.assertEqual(self.quit(process), 0, App.log(process))
        self.assertEqual(self.app.read_json("state.json")["lineHistory"].get("melo|A line shown earlier"), shown)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    args, rest = parser.parse_known_args()
    global BINARY
    BINARY = os.path.abspath(args.binary)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
