#!/usr/bin/env python3
"""End-to-end tests of the tray icon as a user sees it docked in a real XEmbed tray, dark and light.

    tests/e2e/test_tray.py --binary build/bin/wrenlings [--screenshots DIR] [TestClass ...]
"""

import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import test_app  # noqa: E402
from desktop import App, SessionBus, screenshots_argument, stop, wait_until  # noqa: E402
from test_app import AppTestCase  # noqa: E402

SCREENSHOTS = None


def luminance(rgb):
    def channel(v):
        v /= 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = rgb
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def grab(desktop, x, y, width, height):
    """The screen's pixels in a rectangle, row by row, as (r, g, b)."""
    data = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8",
                           "ppm:-"], env=desktop.env, capture_output=True, timeout=30, check=True).stdout
    # "P6", width, height and the maximum, each ended by one white space, then the bytes.
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end + 1
    w, h = int(fields[1]), int(fields[2])
    rest = data[at:]
    pixels = [tuple(rest[i:i + 3]) for i in range(0, w * h * 3, 3)]
    return [pixels[row * w:(row + 1) * w] for row in range(h)]


def tray_manager(display):
    """The window that holds the XEmbed tray's selection on screen 0, or 0 when none does."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x.XOpenDisplay(display.encode())
    if not connection:
        return 0
    try:
        return x.XGetSelectionOwner(connection, x.XInternAtom(connection, b"_NET_SYSTEM_TRAY_S0", 0))
    finally:
        x.XCloseDisplay(connection)


class TrayIconOnPanels(AppTestCase):
    """The docked icon stands out from a dark and from a light tray, which publish no colours."""
    tray = False

    def docked_icon(self):
        for window in self.panel_windows():
            g = self.desktop.geometry(window)
            if 8 <= g.get("WIDTH", 0) <= 64 and g.get("HEIGHT", 0) <= 64 and g.get("X", -1) >= 0:
                return g
        return None

    def test_the_docked_icon_reads_on_a_dark_and_a_light_tray(self):
        self.app.onboard()
        self.desktop.run(["xsetroot", "-solid", "#5b6e8c"])
        for name, tint in (("dark", "0x000000"), ("light", "0xf0f0f0")):
            with self.subTest(panel=name):
                tray = self.desktop._start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                            "--width", "120", "--height", "24", "--SetDockType", "true", "--transparent", "true",
                                            "--alpha", "0", "--tint", tint])
                process = None
                try:
                    time.sleep(0.5)
                    process = self.app.start()
                    icon = wait_until(self.docked_icon, 15)
                    self.assertTrue(icon, "the icon did not dock:\n" + App.log(process))
                    time.sleep(1.0)
                    # The icon and, left of it, a strip of the tray itself.
                    strip = 6
                    rows = grab(self.desktop, icon["X"] - strip, icon["Y"], icon["WIDTH"] + strip, icon["HEIGHT"])
                    beside = [p for r in rows for p in r[:strip]]
                    panel = max(set(beside), key=beside.count)
                    inner = [p for r in rows for p in r[strip:]]
                    standing = sum(1 for p in inner if contrast(p, panel) >= 3)
                    brightest = max(luminance(p) for p in inner)
                    self.assertGreaterEqual(
                        standing, 40,
                        f"on the {name} tray ({panel}) only {standing} pixels of the icon stand out "
                        f"(brightest luminance {brightest:.2f})")
                    if SCREENSHOTS:
                        # The tray's right end and a strip of the desktop below it, four times enlarged.
                        whole = os.path.join(self.app.root, "tray.png")
                        self.desktop.screenshot(whole)
                        width = int(self.desktop.size.split("x")[0])
                        subprocess.run(["convert", whole, "-crop", f"136x40+{width - 136}+0", "+repage", "-scale",
                                        "400%", os.path.join(SCREENSHOTS, f"tray-icon-{name}-panel.png")],
                                       check=True)
                finally:
                    if process is not None:
                        self.quit(process)
                    stop(tray)
                    self.desktop.processes.remove(tray)


class TrayColoursWhileRunning(AppTestCase):
    """A tray that switches between light and dark publishes other colours; the icon follows at once."""
    tray = False
    docked_icon = TrayIconOnPanels.docked_icon

    def test_the_icon_follows_the_colours_its_tray_publishes(self):
        self.app.onboard()
        tray = self.desktop._start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                    "120", "--height", "24", "--SetDockType", "true", "--transparent", "true",
                                    "--alpha", "0", "--tint", "0x808080"])
        process = None
        try:
            manager = wait_until(lambda: tray_manager(self.desktop.display), 10)
            self.assertTrue(manager, "trayer holds no tray selection")
            process = self.app.start()
            icon = wait_until(self.docked_icon, 15)
            self.assertTrue(icon, "the icon did not dock:\n" + App.log(process))

            def shows(wanted):
                rows = grab(self.desktop, icon["X"], icon["Y"], icon["WIDTH"], icon["HEIGHT"])
                return sum(1 for r in rows for p in r if all(abs(a - b) <= 40 for a, b in zip(p, wanted))) >= 20

            # Foreground, error, warning, success: 16 bits a channel.
            for name, rgb in (("red", (255, 0, 0)), ("blue", (0, 0, 255)), ("red again", (255, 0, 0))):
                with self.subTest(colour=name):
                    words = ",".join(str(c * 257) for c in rgb) + ",65535,0,0,65535,65535,0,0,65535,0"
                    self.desktop.run(["xprop", "-id", str(manager), "-f", "_NET_SYSTEM_TRAY_COLORS", "32c", "-set",
                                      "_NET_SYSTEM_TRAY_COLORS", words])
                    self.assertTrue(wait_until(lambda: shows(rgb), 10),
                                    f"the icon is not drawn in the tray's {name}:\n" + App.log(process))
        finally:
            if process is not None:
                self.quit(process)
            stop(tray)
            self.desktop.processes.remove(tray)



class TrayComingLate(AppTestCase):
    """A tray that starts after the app (a session's panel starting beside it) takes the icon; the log says
    where the icon went, and holds no error for a tray that came."""
    tray = False
    docked_icon = TrayIconOnPanels.docked_icon

    def test_the_log_says_where_the_icon_went_when_the_tray_comes(self):
        self.app.onboard()
        process = self.app.start()
        tray = None
        try:
            # The launch is through, with no tray to take the icon: its first tick saved the state.
            self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 15), App.log(process))
            tray = self.desktop._start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                        "--width", "120", "--height", "24", "--SetDockType", "true"])
            self.assertTrue(self.app.wait_log(process, "tray icon placed: in the XEmbed tray", 20), App.log(process))
            self.assertTrue(wait_until(self.docked_icon, 15), "the icon did not dock:\n" + App.log(process))
            log = App.log(process)
            self.assertNotIn("no system tray", log)
            self.assertEqual(log.count("tray icon placed"), 1, log)
        finally:
            self.quit(process)
            if tray is not None:
                stop(tray)
                self.desktop.processes.remove(tray)


class StatusNotifierHostComingLate(AppTestCase):
    """A status notifier host that starts after the app finds the item showing what the app holds (here a pause),
    named for screen readers as its tool tip says it, and the log says where the icon went."""
    tray = False
    PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dbusmenu_probe.py")
    SYSTEM_PYTHON = "/usr/bin/python3"

    def setUp(self):
        check = subprocess.run([self.SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Dbusmenu', '0.4')"],
                               capture_output=True)
        if check.returncode or not shutil.which("gdbus"):
            self.skipTest("no GLib client here (python3-gi, gir1.2-dbusmenu-glib-0.4, gdbus)")
        bus = SessionBus()
        self.addCleanup(bus.stop)
        self.assertTrue(bus.address, "no session bus")
        self.bus_env = dict(self.desktop.env, DBUS_SESSION_BUS_ADDRESS=bus.address)
        self.app = App(self.desktop, test_app.BINARY, extra_env={"DBUS_SESSION_BUS_ADDRESS": bus.address})

    def gdbus(self, *arguments):
        """GLib's own command-line client on the private bus: its output, or None where the call failed."""
        done = subprocess.run(["gdbus", "call", "--session", *arguments], env=self.bus_env, capture_output=True,
                              text=True, timeout=30)
        return done.stdout.strip() if done.returncode == 0 else None

    def item_name(self):
        names = self.gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                           "--method", "org.freedesktop.DBus.ListNames") or ""
        found = re.search(r"org\.kde\.StatusNotifierItem-[0-9-]+", names)
        return found.group(0) if found else None

    def test_a_host_that_comes_later_finds_the_state_the_app_holds(self):
        self.app.onboard()
        until = time.time() + 3 * 3600
        self.app.write_json("state.json", {"pausedUntil": float(int(until - 978307200))})
        process = self.app.start()
        probe = None
        try:
            # The item is on the bus with no watcher to take it.
            item = wait_until(self.item_name, 20)
            self.assertTrue(item, App.log(process))
            probe = subprocess.Popen([self.SYSTEM_PYTHON, self.PROBE], env=self.bus_env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
            self.assertEqual(json.loads(probe.stdout.readline()), "ready")

            def ask(command):
                probe.stdin.write(command + "\n")
                probe.stdin.flush()
                return json.loads(probe.stdout.readline())

            # The tray took the item and read its menu.
            self.assertTrue(wait_until(lambda: ask("layout"), 20), App.log(process))

            def read(name):
                return self.gdbus("--dest", item, "--object-path", "/StatusNotifierItem", "--method",
                                  "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name)

            self.assertEqual(read("IconName"), "(<'wrenlings-quiet-symbolic'>,)")
            # The tool tip (icon name, pictures, title, text) says the pause and its end, in the user's clock.
            tip = re.search(r"'Wrenlings', 'Paused until ([^']+)'\)", read("ToolTip") or "")
            self.assertTrue(tip, read("ToolTip"))
            self.assertEqual(read("IconAccessibleDesc"), f"(<'Wrenlings, paused until {tip.group(1)}'>,)")
            self.assertTrue(self.app.wait_log(process, "tray icon placed: on the status notifier host", 20),
                            App.log(process))
            self.assertNotIn("no system tray", App.log(process))
        finally:
            self.quit(process)
            if probe is not None:
                probe.stdin.close()
                probe.wait(10)
                probe.stdout.close()

class MenuThroughSetupsEnd(AppTestCase):
    """The app's own menu, opened during setup's goodbye, stays open and unchanged through setup's end, and shows
    the new items the next time it opens."""
    docked_icon = TrayIconOnPanels.docked_icon
    click = test_app.Setup.click
    setup_panel = test_app.Setup.panel

    def viewable(self, window):
        return "IsViewable" in self.desktop.run(["xwininfo", "-id", str(window)], check=False)

    def open_menu(self, icon):
        """Right-clicks the icon; the menu's window once it shows, or None."""
        before = set(self.panel_windows())
        self.desktop.run(["xdotool", "mousemove", str(icon["X"] + 8), str(icon["Y"] + 8), "click", "3"])
        opened = wait_until(lambda: [w for w in set(self.panel_windows()) - before if self.viewable(w)], 10)
        return opened[0] if opened else None

    def shot(self, name):
        if SCREENSHOTS:
            self.desktop.screenshot(os.path.join(SCREENSHOTS, name))

    def test_the_menu_open_at_setups_end_stays_and_the_next_shows_the_whole_menu(self):
        process = self.app.start()
        panel = wait_until(self.setup_panel, 15)
        self.assertTrue(panel, App.log(process))
        icon = wait_until(self.docked_icon, 15)
        self.assertTrue(icon, "the icon did not dock:\n" + App.log(process))
        # "Skip setup" once the guide has peeked out and its card holds still, "Let's go" once that card does.
        self.assertTrue(self.app.wait_log(process, "setup card shown", 15), App.log(process))
        self.assertTrue(self.desktop.holds_still(panel["WINDOW"]), App.log(process))
        self.click(panel, 47, 381)
        self.assertTrue(self.desktop.holds_still(panel["WINDOW"]), App.log(process))
        menu = None
        for _ in range(4):  # the final card may still be settling on a busy machine
            self.click(panel, 233, 322)  # "Let's go": the goodbye, and setup's end about 3.3 s later
            time.sleep(1)
            menu = self.open_menu(icon)
            self.assertTrue(menu, "the menu did not open:\n" + App.log(process))
            time.sleep(0.3)
            self.shot("menu-at-setups-end-0.3s.png")
            during = self.desktop.geometry(menu)
            if self.app.wait_log(process, "setup finished", 8):
                break
            self.desktop.run(["xdotool", "key", "Escape"])
            self.assertTrue(wait_until(lambda: not self.viewable(menu), 10))
        self.assertTrue(self.app.read_json("settings.json")["onboarded"], App.log(process))
        time.sleep(1)  # what setup's end changes has landed
        self.shot("menu-at-setups-end-2s.png")
        self.assertTrue(self.viewable(menu), "the open menu closed at setup's end")
        after = self.desktop.geometry(menu)
        self.assertEqual((after["WIDTH"], after["HEIGHT"]), (during["WIDTH"], during["HEIGHT"]),
                         "the open menu changed under the pointer")

        self.desktop.run(["xdotool", "key", "Escape"])
        self.assertTrue(wait_until(lambda: not self.viewable(menu), 10), "Escape left the menu open")
        # At once, while the card gives back the keyboard it kept under the menu.
        whole = self.open_menu(icon)
        self.assertTrue(whole, "the menu did not open again:\n" + App.log(process))
        time.sleep(0.3)
        self.shot("menu-after-setup.png")
        self.assertGreater(self.desktop.geometry(whole)["HEIGHT"], during["HEIGHT"] + 40,
                           "the next menu is not the whole menu")
        self.desktop.run(["xdotool", "key", "Escape"])
        self.assertEqual(self.quit(process), 0)


def main():
    """test_app's own main, after taking --screenshots DIR off the arguments."""
    global SCREENSHOTS
    SCREENSHOTS = screenshots_argument()
    test_app.main()


if __name__ == "__main__":
    main()
