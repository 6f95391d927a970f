#!/usr/bin/env python3
"""End-to-end tests of the setup card under the mouse in the real application under Xvfb (the harness of
test_app.py): a tap on its buttons after the pointer left the island, and the card on a short screen at a
fractional scale with a panel at the bottom.

    tests/e2e/test_setupscale.py --binary build/bin/wrenlings [TestClass ...]
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import test_app  # noqa: E402
from desktop import App, wait_until  # noqa: E402


class SetupByMouse(test_app.Accessibility):
    """AT-SPI tells which step shows and where its buttons are; the mouse presses them."""

    # Only the classes' own tests run here.
    test_setup_names_the_time_buttons_by_row_and_places_the_practice_buttons_where_they_are_drawn = None

    def settled(self, *names):
        """The buttons offered once those named are there and the card has stopped moving."""
        first = self.buttons()
        if not set(names) <= set(first):
            return None
        time.sleep(0.5)
        return first == self.buttons() and first

    def leave(self):
        """The pointer leaves the island with real motion, which the app sees."""
        self.desktop.run(["xdotool", "mousemove", "5", "5"])
        self.desktop.run(["xdotool", "mousemove_relative", "--", "1", "1"])
        self.desktop.run(["xdotool", "mousemove_relative", "--", "-1", "-1"])
        time.sleep(0.3)  # the raw motion reaches the app

    def tap(self, extents):
        """A touch screen's or a pen's tap: the pointer lands on the centre and clicks, with no motion between."""
        x, y, w, h = extents
        self.desktop.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"])

    def start(self, *names):
        process = self.app.start()
        if not wait_until(lambda: "Continue" in self.buttons(), 20):
            self.assertIsNone(process.poll(), App.log(process))
            self.skipTest("AT-SPI cannot start here: the app never showed on the accessibility bus")
        offered = wait_until(lambda: self.settled(*names), 15)
        self.assertTrue(offered, self.buttons())
        return process, offered


class Tap(SetupByMouse):
    def test_the_card_takes_a_tap_after_the_pointer_left_the_island(self):
        process, offered = self.start("Continue", "Skip setup")
        self.leave()
        self.tap(offered["Continue"])
        crew = wait_until(lambda: self.settled("Back", "Continue"), 10)
        self.assertTrue(crew, f"a tap on Continue did not reach the crew step: {self.buttons()}")

        self.leave()
        self.tap(crew["Back"])
        hello = wait_until(lambda: self.settled("Skip setup", "Continue"), 10)
        self.assertTrue(hello, f"a tap on Back did not go back: {self.buttons()}")

        self.leave()
        self.tap(hello["Skip setup"])
        final = wait_until(lambda: self.settled("Let's go"), 10)
        self.assertTrue(final, f"a tap on Skip setup did not skip: {self.buttons()}")
        self.assertFalse(os.path.exists(self.app.file("settings.json")), "nothing is saved before the end")

        self.leave()
        self.tap(final["Let's go"])
        self.assertTrue(self.app.wait_log(process, "setup finished; key window: ", 10), App.log(process))
        self.assertTrue(self.app.read_json("settings.json")["onboarded"])
        self.assertEqual(self.quit(process), 0)


class ShortScreen(SetupByMouse):
    """A 1366 x 768 screen at scale 1.5 with a 40 px panel at its foot: the crew step's buttons lie in the work
    area, take clicks, and the wheel scrolls the card's body."""
    size = "1366x768"
    bottom_panel = 40
    scale = 1.5

    def setUp(self):
        super().setUp()
        self.app.env["QT_SCALE_FACTOR"] = str(self.scale)

    def device(self, extents):
        """Extents from AT-SPI, which Qt gives in its own unscaled pixels, in the screen's pixels."""
        return [round(v * self.scale) for v in extents]

    def click(self, extents):
        x, y, w, h = self.device(extents)
        # A warp raises no raw motion; the nudge does, as a real mouse would, so the panel takes the click.
        self.desktop.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
        self.desktop.run(["xdotool", "mousemove_relative", "--", "1", "0"])
        self.desktop.run(["xdotool", "mousemove_relative", "--", "-1", "0"])
        time.sleep(0.3)
        self.desktop.run(["xdotool", "click", "1"])

    def inside(self, extents):
        x, y, w, h = self.device(extents)
        ax, ay, aw, ah = self.desktop.work_area()
        return ax <= x and ay <= y and x + w <= ax + aw and y + h <= ay + ah

    def chips(self):
        return {n["name"]: n["extents"] for n in self.probe("tree") or [] if n["role"] == "check box"}

    def crew(self):
        """The themes of the crew's rows."""
        return {n["name"].rpartition(", ")[2] for n in self.probe("tree") or []
                if n["role"] == "image" and ", " in n["name"]}

    def test_the_crew_step_keeps_its_buttons_in_the_work_area_and_scrolls_its_body(self):
        # The panel's strut reaches the window manager late on a busy machine; the app reads the work area.
        self.assertTrue(wait_until(lambda: self.desktop.work_area()[3] == 768 - self.bottom_panel, 30),
                        self.desktop.work_area())
        process, offered = self.start("Continue", "Skip setup")
        self.click(offered["Continue"])
        crew = wait_until(lambda: self.settled("Back", "Continue"), 10)
        self.assertTrue(crew, self.buttons())
        for name in ("Back", "Continue"):
            self.assertTrue(self.inside(crew[name]), f"{name} at {crew[name]}, work area {self.desktop.work_area()}")

        # The crew picked by the mouse: Sleep takes Posture's place.
        chips = self.chips()
        self.assertIn("Sleep", chips)
        self.assertIn("Posture", self.crew())
        self.click(chips["Posture"])
        self.assertTrue(wait_until(lambda: "Posture" not in self.crew(), 5), self.crew())
        self.click(self.chips()["Sleep"])
        self.assertTrue(wait_until(lambda: "Sleep" in self.crew(), 5), self.crew())

        # The wheel over the body moves its top, the chips, up; Back and Continue stay where they are.
        before = self.chips()["Sleep"]
        x, y, w, h = self.device(before)
        self.desktop.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
        self.desktop.run(["xdotool", "click", "--repeat", "3", "--delay", "100", "5"])
        self.assertTrue(wait_until(lambda: self.chips()["Sleep"][1] < before[1], 5),
                        f"the wheel did not scroll: {before} -> {self.chips()['Sleep']}")
        after = wait_until(lambda: self.settled("Back", "Continue"), 10)
        self.assertEqual((after["Back"], after["Continue"]), (crew["Back"], crew["Continue"]))

        self.click(after["Continue"])
        self.assertTrue(wait_until(lambda: "Step 3 of 4" in str(self.probe("tree")), 10), self.buttons())
        self.assertIsNone(process.poll(), App.log(process))
        self.assertEqual(self.quit(process), 0)


if __name__ == "__main__":
    test_app.main()
