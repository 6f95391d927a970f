#!/usr/bin/env python3
"""End-to-end tests of the app's windows as window managers and task bars see them: the icon each carries, and
frames inside the work area at fractional scales.

    tests/e2e/test_windows.py --binary build/bin/wrenlings [TestClass ...]
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_app  # noqa: E402
from desktop import App, Desktop, wait_until  # noqa: E402
from test_app import AppTestCase  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def window(desktop, title, timeout=15):
    found = wait_until(lambda: desktop.windows(name=f"^{title}$"), timeout)
    return found[0] if found else None


def open_about(desktop, browse):
    """Chooses "About Wrenlings", the first item of the window's first menu, whose title sits at the start of
    the menu bar below the title bar."""
    desktop.run(["xdotool", "windowactivate", "--sync", str(browse)], check=False)
    x, y, _, _ = desktop.inner(browse)
    before = set(desktop.windows(cls="wrenlings"))
    desktop.run(["xdotool", "mousemove", str(x + 20), str(y + 8), "click", "1"])
    # The keys go to the menu once it shows.
    if not wait_until(lambda: set(desktop.windows(cls="wrenlings")) - before, 10):
        return None
    desktop.run(["xdotool", "key", "Down", "Return"])
    return window(desktop, "About Wrenlings", 10)


class WindowIcons(AppTestCase):
    """Every window carries the app's own icon in _NET_WM_ICON, the only icon xfwm4, openbox and tint2 read."""

    def icons(self, window):
        """The images of the window's _NET_WM_ICON: (width, height, ARGB pixels) each."""
        out = self.desktop.run(["xprop", "-id", str(window), "-notype", "-len", "16000000", "-f", "_NET_WM_ICON",
                                "32c", "_NET_WM_ICON"], timeout=30)
        if "=" not in out:
            return []
        values = [int(v) for v in out.split("=", 1)[1].split(",")]
        images, i = [], 0
        while i + 2 <= len(values):
            width, height = values[i], values[i + 1]
            images.append((width, height, values[i + 2:i + 2 + width * height]))
            i += 2 + width * height
        return images

    @staticmethod
    def art(side):
        """The app's icon of that size from resources/icons as ARGB pixels, or None where there is none."""
        path = os.path.join(SOURCE, "resources", "icons", "hicolor", f"{side}x{side}", "apps", "wrenlings.png")
        if not os.path.exists(path):
            return None
        raw = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
        return [(raw[i + 3] << 24) | (raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2] for i in range(0, len(raw), 4)]

    @staticmethod
    def same(a, b):
        """ARGB pixels alike, compared premultiplied (colour under full transparency means nothing)."""
        def channels(v):
            alpha = v >> 24
            return [alpha] + [((v >> shift) & 0xFF) * alpha // 255 for shift in (16, 8, 0)]
        return all(abs(x - y) <= 2 for x, y in zip(channels(a), channels(b)))

    def assert_app_icon(self, window, name):
        images = self.icons(window)
        self.assertTrue(images, f"{name}: no _NET_WM_ICON")
        for width, height, pixels in images:
            art = self.art(width)
            self.assertTrue(width == height and art, f"{name}: a {width}x{height} image that is not the app's")
            unlike = sum(not self.same(a, b) for a, b in zip(pixels, art))
            self.assertEqual((len(pixels), unlike), (len(art), 0), f"{name}: the {width}x{height} image differs")
        self.assertTrue({16, 32, 48} <= {w for w, _, _ in images}, f"{name}: sizes {[w for w, _, _ in images]}")

    def test_browse_settings_and_about_carry_the_app_icon(self):
        self.app.onboard()
        process = self.app.start("wrenlings://add/melo")
        browse = window(self.desktop, "Browse characters")
        self.assertTrue(browse, App.log(process))
        self.assert_app_icon(browse, "Browse")

        self.desktop.run(["xdotool", "windowactivate", "--sync", str(browse)], check=False)
        self.desktop.run(["xdotool", "key", "ctrl+comma"])
        settings = window(self.desktop, "Settings", 10)
        self.assertTrue(settings, App.log(process))
        self.assert_app_icon(settings, "Settings")

        about = open_about(self.desktop, settings)
        self.assertTrue(about, App.log(process))
        self.assert_app_icon(about, "About")
        self.desktop.run(["xdotool", "key", "Return"])
        self.assertTrue(wait_until(lambda: not self.desktop.windows(name="^About Wrenlings$"), 10))
        self.assertEqual(self.quit(process), 0)


class FractionalScales(unittest.TestCase):
    """Browse, its Settings pane and About on screens at fractional scales above a 24 px panel: every frame lies
    inside the work area; where the area is smaller than Browse's minimum, the window takes the area and its
    content scrolls to the detail's buttons at its foot."""

    CASES = [
        # size, scale, whether Browse's minimum with its title bar is more than the area (in logical pixels)
        ("1366x768", "1.25", True),  # 1093 x 595
        ("1920x1080", "1.75", True),  # 1097 x 603
        ("1920x1080", "1.5", False),  # 1280 x 704: room enough, a rounding away from the edge
    ]

    def quit(self, process):
        process.terminate()
        try:
            return process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(5)
            return None

    def inside(self, desktop, window, name):
        if not wait_until(lambda: desktop.inside_work_area(window), 10):
            self.fail(f"{name}: frame {desktop.frame(window)} outside the work area {desktop.work_area()}")

    def add_to_crew_at_the_foot(self, desktop, browse, scale, app):
        """Scrolls the window's content to its end with the wheel over its scroll bar, at the window's right
        edge, then clicks "Add to crew", 131 x 38 logical pixels from the window's bottom right corner."""
        def added():
            return app.read_json("crew.json")["members"].get("sleep") == "snooze" if os.path.exists(
                app.file("crew.json")) else False
        for _ in range(4):
            x, y, width, height = desktop.inner(browse)
            desktop.run(["xdotool", "mousemove", str(x + width - 4), str(y + height // 2)])
            desktop.run(["xdotool", "click", "--repeat", "8", "5"])
            time.sleep(0.3)
            desktop.run(["xdotool", "mousemove", str(x + width - round(131 * scale)),
                         str(y + height - round(38 * scale)), "click", "1"])
            if wait_until(added, 5):
                return True
        return False

    def test_frames_lie_inside_the_work_area(self):
        for size, scale, cramped in self.CASES:
            with self.subTest(size=size, scale=scale), Desktop(size=size, panel=24) as desktop:
                app = App(desktop, test_app.BINARY, extra_env={"QT_SCALE_FACTOR": scale})
                try:
                    app.onboard()
                    # Boo, not in the crew: the detail offers "Add to crew" at its foot.
                    process = app.start("wrenlings://add/snooze")
                    browse = window(desktop, "Browse characters")
                    self.assertTrue(browse, App.log(process))
                    self.inside(desktop, browse, "Browse")
                    if cramped:
                        # The window takes the height of the area (but for a few pixels kept from rounding).
                        frame, area = desktop.frame(browse), desktop.work_area()
                        self.assertGreaterEqual(frame[3], area[3] - 3 * float(scale) - 1, (frame, area))
                        self.assertTrue(self.add_to_crew_at_the_foot(desktop, browse, float(scale), app),
                                        App.log(process))

                    desktop.run(["xdotool", "windowactivate", "--sync", str(browse)], check=False)
                    desktop.run(["xdotool", "key", "ctrl+comma"])
                    self.assertTrue(window(desktop, "Settings", 10), App.log(process))
                    self.inside(desktop, browse, "Settings")

                    about = open_about(desktop, browse)
                    self.assertTrue(about, App.log(process))
                    self.inside(desktop, about, "About")
                    desktop.run(["xdotool", "key", "Return"])
                    self.assertEqual(self.quit(process), 0, App.log(process))
                finally:
                    app.cleanup()


if __name__ == "__main__":
    test_app.main()
