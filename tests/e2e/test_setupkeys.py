#!/usr/bin/env python3
"""End-to-end tests of setup by keyboard in the real application under Xvfb (the harness of test_app.py).

    tests/e2e/test_setupkeys.py --binary build/bin/wrenlings [TestClass ...]
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import test_app  # noqa: E402
from desktop import App, stop, wait_until  # noqa: E402


class PracticeByKeyboard(test_app.Accessibility):
    """The practice step answered from the keyboard alone, on a real X server: the keyboard starts on Done
    with a ring drawn around it, Tab moves the ring to Later and back, and Return answers with the pill that
    has it. AT-SPI tells where the pills are and what the bubble says."""

    # Only this class's own test runs here.
    test_setup_names_the_time_buttons_by_row_and_places_the_practice_buttons_where_they_are_drawn = None

    def keys(self, *names):
        self.desktop.keys(*names, delay=150)

    def lines(self):
        return [n["name"] for n in self.probe("tree") or [] if n["role"] == "label"]

    def ring_above(self, extents):
        """How many pixels in the band just above a pill read as the ring: light blue over the white bubble."""
        x, y, w, _ = extents
        shot = os.path.join(self.app.root, "ring.png")
        self.desktop.screenshot(shot)
        raw = subprocess.run(["convert", shot, "-crop", f"{w}x3+{x}+{y - 4}", "+repage", "-depth", "8", "rgb:-"],
                             capture_output=True, check=True).stdout
        pixels = [raw[i:i + 3] for i in range(0, len(raw) - 2, 3)]
        return sum(1 for r, g, b in pixels if b >= 230 and r >= 120 and b - r >= 30)

    def test_the_keyboard_starts_on_done_and_return_answers_with_the_pill_it_is_on(self):
        process = self.app.start()
        if not wait_until(lambda: "Continue" in self.buttons(), 20):
            self.assertIsNone(process.poll(), App.log(process))
            self.skipTest("AT-SPI cannot start here: the app never showed on the accessibility bus")
        # Continue has the keyboard on every card: three presses of Return reach the practice step.
        for then in (lambda: "Back" in self.buttons(), lambda: "Step 3 of 4" in str(self.probe("tree")),
                     lambda: {"Done", "Later"} <= set(self.buttons())):
            time.sleep(1)  # the card arrives
            self.keys("Return")
            self.assertTrue(wait_until(then, 10), self.buttons())
        pills = wait_until(self.practice_settled, 10)
        self.assertTrue(pills, self.buttons())

        def ring_on(name):
            other = "Later" if name == "Done" else "Done"
            return self.ring_above(pills[name]) >= pills[name][2] // 3 and self.ring_above(pills[other]) == 0
        self.assertTrue(wait_until(lambda: ring_on("Done"), 5), "no ring on Done")
        self.keys("Tab")
        self.assertTrue(wait_until(lambda: ring_on("Later"), 5), "Tab did not take the ring to Later")
        self.keys("Tab")
        self.assertTrue(wait_until(lambda: ring_on("Done"), 5), "Tab did not take the ring back to Done")
        self.keys("Return")
        self.assertTrue(wait_until(lambda: any(line.startswith("You did it!") for line in self.lines()), 5),
                        self.lines())
        self.assertTrue(wait_until(lambda: "Let's go" in self.buttons(), 15), self.buttons())
        self.assertIsNone(process.poll(), App.log(process))
        self.assertEqual(self.quit(process), 0)


class MenuOfAnotherProgram(test_app.KeyboardFocus):
    """A tray's menu drawn by the panel's own program, opened while the guide says goodbye, holds the keyboard
    when setup ends: the card, which no longer holds it, neither gives it to the window it came from nor asks
    the window manager to activate that window, nor lets the input focus fall to the root window, where KWin
    gives it to the window it last activated: each would take the menu's keys. Once the menu closes, the
    keyboard goes back to the window it came from."""

    # Only this class's own tests run here.
    test_setup_goes_by_keys_alone_and_gives_the_keyboard_back = None
    test_a_visit_takes_no_keyboard = None

    def end_setup_under_a_menu(self, mode):
        """Setup skipped from the keyboard, the menu opened in the goodbye; once setup ended, what the menu was
        told, whether it has the input focus, whether the card's window kept it, and (a menu that only grabbed)
        whether it went back to the window it came from once the menu closed."""
        process = self.app.start()
        card = wait_until(lambda: self.desktop.focus() in self.desktop.windows(cls="wrenlings")
                          and self.desktop.focus(), 15)
        self.assertTrue(card, App.log(process))
        time.sleep(3)  # the guide peeks out and its card arrives
        self.desktop.keys("Tab", "space")  # from Continue to "Skip setup", pressed
        time.sleep(2.5)
        setup_size = self.desktop.geometry(card)
        menu = None

        def close(menu):
            stop(menu)
            menu.stdin.close()
            menu.stdout.close()
        try:
            # The final card may still be settling on a busy machine: a missed "Let's go" is pressed again, with
            # the menu closed, which would have taken the key.
            for _ in range(4):
                self.assertNotIn("setup finished", App.log(process), "setup ended with no menu open")
                self.desktop.keys("Return")  # "Let's go": the goodbye, and setup ends a few seconds later
                menu = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "grabbing_menu.py"),
                                         mode], env=self.desktop.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
                window = int(menu.stdout.readline())
                if self.app.wait_log(process, "setup finished", 10):
                    break
                close(menu)
            self.assertIn("setup finished", App.log(process))
            # The card's window leaves the card's size after it let go of the keyboard: once the server has it
            # resized, it has done what the app asked before.
            self.assertTrue(wait_until(lambda: self.desktop.geometry(card) not in ({}, setup_size), 10),
                            self.desktop.geometry(card))
            menu.stdin.write("told\n")
            menu.stdin.flush()
            told = json.loads(menu.stdout.readline())
            told["focus"] = self.desktop.focus() == window
            told["card"] = self.desktop.focus() == card
            if mode == "grab":
                menu.stdin.write("close\n")
                menu.stdin.flush()
                menu.stdout.readline()
                told["back"] = wait_until(lambda: self.desktop.focus() == self.other_window, 10)
        finally:
            if menu:
                close(menu)
        self.assertTrue(os.path.exists(self.app.file("settings.json")), App.log(process))
        self.assertEqual(self.quit(process), 0)
        return told

    def test_a_menu_that_grabbed_the_keyboard_keeps_it_and_it_goes_back_once_the_menu_closes(self):
        told = self.end_setup_under_a_menu("grab")
        self.assertEqual(told["activations"], [], "setup's end asked to activate a window under the open menu")
        self.assertEqual(told["fell"], 0, "the input focus fell to the root window under the open menu")
        self.assertTrue(told["card"], "the card's window did not keep the input focus under the open menu")
        self.assertTrue(told["back"], "the keyboard did not go back to the window it came from once the menu closed")

    def test_a_menu_that_took_the_focus_keeps_it(self):
        told = self.end_setup_under_a_menu("focus")
        self.assertEqual(told["activations"], [], "setup's end asked to activate a window under the open menu")
        self.assertTrue(told["focus"], "the menu lost the input focus")


if __name__ == "__main__":
    test_app.main()
