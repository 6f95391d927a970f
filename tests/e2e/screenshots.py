#!/usr/bin/env python3
"""Screenshots of the running app on a full desktop under Xvfb: the island with a reminder, the tray
menu, and the Browse window opened from it on its two panes, at 1x and 2x; the island with a reminder on a
desktop without a compositing manager.

    tests/e2e/screenshots.py --binary build/bin/wrenlings --out docs/screenshots
"""

import argparse
import datetime
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from desktop import App, Desktop, wait_until  # noqa: E402


def tray_geometry(desktop):
    """The app's icon docked in the tray: its small window on screen."""
    for window in desktop.windows(cls="wrenlings"):
        values = desktop.geometry(window)
        if 8 <= values.get("WIDTH", 0) <= 64 and values.get("HEIGHT", 0) <= 64 and values.get("X", -1) >= 0:
            return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]
    return None


def crop(source, target, x, y, width, height):
    subprocess.run(["convert", source, "-crop", f"{width}x{height}+{x}+{y}", "+repage", target], check=True)


def shoot(binary, out, scale):
    suffix = f"@{scale}x"
    with Desktop(tray=True, compositor=True, size=f"{1280 * scale}x{800 * scale}") as desktop:
        desktop.run(["xsetroot", "-solid", "#5b6e8c"])
        extra = {"QT_SCALE_FACTOR": str(scale)} if scale != 1 else {}
        app = App(desktop, binary, extra_env=extra)
        try:
            now = datetime.datetime.now()
            app.onboard(
                crew={"order": ["meals", "water"], "members": {"meals": "mirchi", "water": "melo"},
                      "host": "mirchi"},
                settings={"onboarded": True, "startAtLogin": False, "timing": {"bedtime": 23.5}})
            # The day's hello was given already, so the first tick brings a meal or water reminder.
            app.write_json("state.json", {"helloDayKey": now.strftime("%Y-%m-%d")})
            process = app.start()
            if not wait_until(lambda: "lastVisitAt" in open(app.file("state.json")).read(), 20):
                print("no reminder came:", App.log(process), file=sys.stderr)
                return 1
            time.sleep(1.5)
            whole = os.path.join(app.root, "desktop.png")
            desktop.screenshot(whole)
            width = 520 * scale
            crop(whole, os.path.join(out, f"app-reminder{suffix}.png"), (1280 * scale - width) // 2, 0, width,
                 340 * scale)
            tray = tray_geometry(desktop)
            if tray:
                x, y, w, h = tray
                desktop.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "3"])
                time.sleep(1.5)
                desktop.screenshot(whole)
                menu_width = 420 * scale
                crop(whole, os.path.join(out, f"app-tray-menu{suffix}.png"), 1280 * scale - menu_width, 0,
                     menu_width, 420 * scale)
                # "Browse characters…", the fourth item from the end.
                desktop.run(["xdotool", "key", "Up", "Up", "Up", "Up", "Return"])
                if wait_until(lambda: desktop.windows(name="^Browse characters$"), 15):
                    time.sleep(2)
                    desktop.screenshot(os.path.join(out, f"app-browse{suffix}.png"))
                    desktop.run(["xdotool", "key", "ctrl+comma"])
                    if wait_until(lambda: desktop.windows(name="^Settings$"), 10):
                        time.sleep(1.5)
                        desktop.screenshot(os.path.join(out, f"app-settings{suffix}.png"))
                else:
                    print("the Browse window did not open", file=sys.stderr)
            else:
                print("no tray found", file=sys.stderr)
        finally:
            app.cleanup()
    return 0


def shoot_without_compositor(binary, out):
    """The island poked out, with its character and bubble, on a desktop that composites nothing."""
    with Desktop(tray=True, compositor=False) as desktop:
        desktop.run(["xsetroot", "-solid", "#5b6e8c"])
        app = App(desktop, binary)
        try:
            app.onboard()
            process = app.start()
            tray = wait_until(lambda: tray_geometry(desktop), 15)
            if not tray:
                print("no tray found:", App.log(process), file=sys.stderr)
                return 1
            x, y, w, h = tray
            desktop.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "3"])
            time.sleep(1)
            desktop.run(["xdotool", "key", "Down", "Return"])  # "Poke …", the first item to choose
            time.sleep(2.5)
            whole = os.path.join(app.root, "desktop.png")
            desktop.screenshot(whole)
            crop(whole, os.path.join(out, "app-island-no-compositor.png"), (1280 - 520) // 2, 0, 520, 400)
        finally:
            app.cleanup()
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for scale in (1, 2):
        if shoot(os.path.abspath(args.binary), args.out, scale):
            return 1
    return shoot_without_compositor(os.path.abspath(args.binary), args.out)


if __name__ == "__main__":
    sys.exit(main())
