#!/usr/bin/env python3
"""End-to-end tests of the real application on a Wayland session: headless sway with XWayland.

    tests/e2e/test_wayland.py --binary build/bin/wrenlings [TestClass ...]
"""

import datetime
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_app  # noqa: E402
from desktop import (App, SessionBus, log_tail, prepare_x11_socket_folder, screenshots_argument, stop,  # noqa: E402
                     wait_until)
from wayland_input import (BUTTON_LEFT, BUTTON_RIGHT, KEY_A, KEY_ESC, KEY_K, KEY_RETURN, KWinFakeKeyboard,  # noqa: E402
                           VirtualKeyboard, VirtualPointer)

SCREENSHOTS = None

# sway refuses to run as root; as root the tests run it as this account (the unit tests make it too).
COMPOSITOR_USER = "wrenlings-compositor"


def compositor_account():
    """As root, the account sway runs as (made where it is missing); None otherwise."""
    if os.geteuid() != 0:
        return None
    try:
        return pwd.getpwnam(COMPOSITOR_USER)
    except KeyError:
        made = subprocess.run(["bash", os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                                    "support", "compositor-account.sh"), COMPOSITOR_USER],
                              capture_output=True, text=True)
    try:
        return pwd.getpwnam(COMPOSITOR_USER)
    except KeyError:
        raise RuntimeError(f"the account {COMPOSITOR_USER}, which sway runs as under root, could not be made: "
                           f"{made.stdout}{made.stderr}") from None


class HeadlessCompositor:
    """A headless compositor with XWayland that a subclass starts with `start`, and everything started on it; its
    start-up command (`ready_command`) says when XWayland lets the test's user in."""

    name = "the compositor"

    def ready_command(self, then=""):
        """Writes "<Wayland socket> <X display>" to `ready` once XWayland admits the test's user (xhost fails while
        XWayland is still starting, so it is tried again), or why not to `unready`; `then` runs after it. A
        compositor that set no display found none to take, and waits for nothing."""
        ready, unready = os.path.join(self.runtime, "ready"), os.path.join(self.runtime, "unready")
        return (f"sh -c 'unready() {{ echo \"$1\" > {unready}.part && mv {unready}.part {unready}; "
                "exit 1; }; [ -n \"$DISPLAY\" ] || unready \"no X display was set: XWayland took none\"; "
                f"n=0; until xhost +si:localuser:{pwd.getpwuid(os.geteuid()).pw_name} >{self.xhost} 2>&1; "
                "do n=$((n+1)); [ $n -lt 300 ] || unready \"xhost on $DISPLAY failed for a minute\"; "
                f"sleep 0.2; done; echo \"$WAYLAND_DISPLAY $DISPLAY\" > {ready}.part && mv {ready}.part {ready}{then}'")

    def prepare(self, prefix):
        self.problem = prepare_x11_socket_folder()
        self.processes = []
        self.runtime = tempfile.mkdtemp(prefix=f"wrenlings-{prefix}-")
        self.client_runtime = tempfile.mkdtemp(prefix=f"wrenlings-{prefix}-client-")
        self.xhost = os.path.join(self.runtime, "xhost.log")

    def start(self, argv, env, **account):
        ready, unready = os.path.join(self.runtime, "ready"), os.path.join(self.runtime, "unready")
        log = os.path.join(self.runtime, "compositor.log")
        with open(log, "w") as output:
            self.compositor = subprocess.Popen(argv, env=env, stdout=output, stderr=output, start_new_session=True,
                                               **account)
        self.processes.append(self.compositor)
        wait_until(lambda: os.path.exists(ready) or os.path.exists(unready) or self.compositor.poll() is not None,
                   90)
        if not os.path.exists(ready):
            if os.path.exists(unready):
                with open(unready) as f:
                    reason = f.read().strip()
            elif self.compositor.poll() is not None:
                reason = f"it ended with status {self.compositor.returncode}"
            else:
                reason = "it was not ready within 90 seconds"
            message = (f"{self.name} did not start: " + reason + (f"; {self.problem}" if self.problem else "") +
                       "\nIts log and XWayland's:\n" + log_tail(log) + "What xhost said last:\n" +
                       log_tail(self.xhost, 10))
            self.__exit__(None, None, None)
            raise RuntimeError(message)
        with open(ready) as f:
            socket, display = f.read().split()
        self.env = dict(os.environ, DISPLAY=display, WAYLAND_DISPLAY=os.path.join(self.runtime, socket))
        self.env.pop("QT_QPA_PLATFORM", None)
        return self

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            stop(process)
        try:
            os.killpg(self.compositor.pid, 9)  # XWayland and what the compositor started
        except (ProcessLookupError, PermissionError):
            pass
        shutil.rmtree(self.runtime, ignore_errors=True)
        shutil.rmtree(self.client_runtime, ignore_errors=True)

    def spawn(self, argv):
        """A native Wayland client of the compositor."""
        env = dict(self.env, XDG_RUNTIME_DIR=self.client_runtime)
        env.pop("DISPLAY", None)
        process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process


class Sway(HeadlessCompositor):
    """Headless sway with XWayland on two monitors side by side, HEADLESS-1 (the island's) on the left; with
    `bar`, a bar block for its configuration, and `bus`, the session bus its clients use."""

    name = "sway"

    def __init__(self, bar=None, bus=None):
        self.bar = bar
        self.bus = bus

    def __enter__(self):
        self.prepare("sway")
        account = {}
        entry = compositor_account()
        if entry:
            os.chown(self.runtime, entry.pw_uid, entry.pw_gid)
            account = {"user": entry.pw_uid, "group": entry.pw_gid, "extra_groups": []}
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as f:
            # XWayland admits only the compositor's user; the app, run by the test, is let in.
            f.write("xwayland enable\nexec " + self.ready_command() + "\n")
            if self.bar:
                f.write(self.bar)
        env = {"HOME": self.runtime, "XDG_RUNTIME_DIR": self.runtime, "PATH": "/usr/bin:/bin",
               "WLR_BACKENDS": "headless", "WLR_HEADLESS_OUTPUTS": "2", "WLR_LIBINPUT_NO_DEVICES": "1",
               "WLR_RENDERER": "pixman"}
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        return self.start(["sway", "-c", config], env, **account)

    def command(self, text):
        """Runs a sway command; whether sway did it."""
        return self.ask(text) is not None

    def ask(self, text, kind="command"):
        """What sway answers to a message (JSON), or None where it failed."""
        sockets = [n for n in os.listdir(self.runtime) if n.startswith("sway-ipc.")]
        if not sockets:
            return None
        result = subprocess.run(["swaymsg", "-s", os.path.join(self.runtime, sockets[0]), "-r", "-t", kind, text],
                                capture_output=True, text=True, timeout=10)
        return json.loads(result.stdout) if result.returncode == 0 else None



@unittest.skipUnless(shutil.which("sway") and shutil.which("foot") and shutil.which("swaymsg"),
                     "sway and foot are not installed (scripts/install-deps.sh installs them)")
class SetupCardOverNativeFullScreen(unittest.TestCase):
    """The setup card hides when a native window in front of it goes full screen after it showed, with the
    line an X11 window gives, and shows again when the window leaves full screen."""

    def setUp(self):
        self.sway = Sway().__enter__()
        self.addCleanup(self.sway.__exit__, None, None, None)
        self.app = App(self.sway, test_app.BINARY)
        self.addCleanup(self.app.cleanup)

    def test_the_card_follows_a_native_window_going_full_screen_and_back(self):
        process = self.app.start()
        self.assertTrue(self.app.wait_log(process, "setup card shown"), self.app.log(process))
        self.assertTrue(self.sway.command("focus output HEADLESS-1"))
        self.sway.spawn(["foot", "--app-id=wrenlings-e2e-native", "sleep", "120"])
        self.assertTrue(wait_until(lambda: self.sway.command("[app_id=wrenlings-e2e-native] focus"), 20))

        self.assertTrue(self.sway.command("[app_id=wrenlings-e2e-native] fullscreen enable"))
        self.assertTrue(self.app.wait_log(process, "setup card hidden (put off: false, full screen: true"),
                        self.app.log(process))
        self.assertTrue(self.sway.command("[app_id=wrenlings-e2e-native] fullscreen disable"))
        self.assertTrue(wait_until(lambda: self.app.log(process).count("setup card shown") == 2, 20),
                        self.app.log(process))


# Run in a terminal: every byte that reaches it is appended to the file named first, as it comes.
KEY_RECORDER = ("import os, sys, tty\n"
                "tty.setcbreak(0)\n"
                "with open(sys.argv[1], 'ab', buffering=0) as out:\n"
                "    while True:\n"
                "        got = os.read(0, 64)\n"
                "        if not got:\n"
                "            break\n"
                "        out.write(got)\n")


class SetupKeys:
    """A first run while a native window has the keyboard, as a new user starts the app from a terminal: the
    setup card takes the keyboard, setup is answered by Return alone, and once it ends the keyboard is back
    with that window with no click. A test case gives `compositor`, `app`, `keyboard` (with `press`), `typed`
    (the file the recording window appends to) and `card_has_keyboard`."""

    def received(self):
        with open(self.typed, "rb") as f:
            return f.read()

    def reaches_the_window(self, key, byte):
        """Whether a key typed now reaches the recording window; pressed again while it has not, as the terminal
        may only begin to read a moment after it shows."""
        return any(self.keyboard.press(key) or wait_until(lambda: byte in self.received(), 5) for _ in range(3))

    def test_setup_goes_by_return_alone_and_the_keyboard_comes_back_without_a_click(self):
        self.assertTrue(self.reaches_the_window(KEY_A, b"a"), "the recording window never had the keyboard")
        process = self.app.start()
        self.assertTrue(self.app.wait_log(process, "setup card shown"), self.app.log(process))
        self.assertTrue(wait_until(self.card_has_keyboard, 15),
                        f"the setup card did not take the keyboard: {self.keyboard_holder()}")
        for _ in range(15):  # a press while the next card arrives may be taken by the one going
            self.keyboard.press(KEY_RETURN)
            if self.app.wait_log(process, "setup finished", 3):
                break
        self.assertIn("setup finished", self.app.log(process), "setup was not answered by Return alone")
        self.assertTrue(wait_until(lambda: not self.card_has_keyboard(), 15),
                        f"the setup card kept the keyboard: {self.keyboard_holder()}")
        self.keyboard.press(KEY_K)
        self.assertTrue(wait_until(lambda: b"k" in self.received(), 10),
                        f"a key typed after setup did not reach the window that had the keyboard: "
                        f"{self.keyboard_holder()}; the window got {self.received()!r}")
        self.assertIsNone(process.poll(), self.app.log(process))


@unittest.skipUnless(shutil.which("sway") and shutil.which("foot") and shutil.which("swaymsg"),
                     "sway and foot are not installed (scripts/install-deps.sh installs them)")
class SetupKeysOnSway(SetupKeys, unittest.TestCase):
    def setUp(self):
        self.sway = Sway().__enter__()
        self.addCleanup(self.sway.__exit__, None, None, None)
        self.app = App(self.sway, test_app.BINARY)
        self.addCleanup(self.app.cleanup)
        self.keyboard = VirtualKeyboard(self.sway.env["WAYLAND_DISPLAY"], self.sway.client_runtime)
        self.addCleanup(self.keyboard.close)
        self.assertTrue(wait_until(lambda: "keyboard" in {i.get("type") for i in self.sway.ask(
            "", "get_inputs") or []}, 10), self.sway.ask("", "get_inputs"))
        self.typed = os.path.join(self.sway.client_runtime, "typed")
        open(self.typed, "wb").close()
        self.assertTrue(self.sway.command("focus output HEADLESS-1"))
        self.sway.spawn(["foot", "--app-id=wrenlings-e2e-typed", sys.executable, "-c", KEY_RECORDER, self.typed])
        self.assertTrue(wait_until(lambda: self.focused() == "wrenlings-e2e-typed", 20), self.focused())

    def focused(self):
        """The app id or X class of the window sway gives the keyboard."""
        nodes = [self.sway.ask("", "get_tree") or {}]
        while nodes:
            node = nodes.pop()
            if node.get("focused"):
                return node.get("app_id") or (node.get("window_properties") or {}).get("class")
            nodes += node.get("nodes", []) + node.get("floating_nodes", [])
        return None

    def card_has_keyboard(self):
        return self.focused() == "Wrenlings"

    def keyboard_holder(self):
        return f"sway gives it to {self.focused()}"


class KWin(HeadlessCompositor):
    """Headless KWin (kwin_wayland --virtual) with XWayland, in a session bus of its own. It lets a client use its
    fake input where a desktop file in its data folders names the client's executable with that protocol: the
    tests' keyboard, which is Python."""

    name = "KWin"

    def __enter__(self):
        self.prepare("kwin")
        applications = os.path.join(self.runtime, "share", "applications")
        os.makedirs(applications)
        python = os.path.realpath(sys.executable)
        # Named as the system's entry for the same executable, which it hides: KWin goes by the first it finds.
        with open(os.path.join(applications, os.path.basename(python) + ".desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Wrenlings e2e keyboard\nNoDisplay=true\nExec={python}\n"
                    "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n")
        # A copy: the installed binary has file capabilities that a test's process may not gain.
        binary = os.path.join(self.runtime, "kwin_wayland")
        shutil.copy("/usr/bin/kwin_wayland", binary)
        env = {"HOME": self.runtime, "XDG_RUNTIME_DIR": self.runtime, "PATH": "/usr/bin:/bin",
               "XDG_DATA_DIRS": os.path.join(self.runtime, "share") + ":/usr/share", "KWIN_COMPOSE": "Q"}
        # The session ends with the command's end.
        return self.start(["dbus-run-session", "--", binary, "--virtual", "--xwayland", "--width", "1920", "--height",
                           "1080", "--exit-with-session", self.ready_command("; exec sleep 3600")], env)

    def x(self, *argv):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=10).stdout


@unittest.skipUnless(shutil.which("kwin_wayland") and shutil.which("weston-terminal")
                     and shutil.which("dbus-run-session"),
                     "KWin and weston-terminal are not installed (scripts/install-deps.sh installs them)")
class SetupKeysOnKWin(SetupKeys, unittest.TestCase):
    def setUp(self):
        self.kwin = KWin().__enter__()
        self.addCleanup(self.kwin.__exit__, None, None, None)
        self.app = App(self.kwin, test_app.BINARY)
        self.addCleanup(self.app.cleanup)
        try:
            self.keyboard = KWinFakeKeyboard(self.kwin.env["WAYLAND_DISPLAY"], self.kwin.client_runtime)
        except RuntimeError as error:
            self.skipTest(f"KWin's fake input cannot be had here: {error}")
        self.addCleanup(self.keyboard.close)
        self.typed = os.path.join(self.kwin.client_runtime, "typed")
        open(self.typed, "wb").close()
        # A terminal that runs the recorder as its shell (foot ends at once on KWin's virtual output).
        shell = os.path.join(self.kwin.client_runtime, "record.sh")
        with open(shell, "w") as f:
            f.write(f"#!/bin/sh\nexec {sys.executable} -c \"$RECORDER\" {self.typed}\n")
        os.chmod(shell, 0o755)
        self.kwin.env["RECORDER"] = KEY_RECORDER
        self.kwin.spawn(["weston-terminal", f"--shell={shell}"])

    def card_has_keyboard(self):
        """KWin made a window of the app its active window, which only a window it manages can be."""
        active = self.kwin.x("xprop", "-root", "_NET_ACTIVE_WINDOW").split()
        return bool(active) and active[-1] not in ("0x0", "") and int(active[-1], 16) in {
            int(w) for w in self.kwin.x("xdotool", "search", "--class", "wrenlings").split()}

    def keyboard_holder(self):
        return "KWin's active window: " + self.kwin.x("xprop", "-root", "_NET_ACTIVE_WINDOW").strip()


# A native window, maximised and without decorations of its own, that appends a line to the file named first for
# every button pressed on it, with the press's time: GTK may hand the window one press twice. Debian's Python has
# GTK's bindings (python3-gi, gir1.2-gtk-3.0).
CLICK_WINDOW = ("import sys, gi\n"
                "gi.require_version('Gtk', '3.0')\n"
                "gi.require_version('Gdk', '3.0')\n"
                "from gi.repository import Gdk, Gtk\n"
                "out = open(sys.argv[1], 'a', buffering=1)\n"
                "window = Gtk.Window(title='wrenlings-e2e-under')\n"
                "window.set_decorated(False)\n"
                "window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)\n"
                "window.connect('button-press-event', lambda _w, e: e.type == Gdk.EventType.BUTTON_PRESS\n"
                "               and out.write(f'press {e.time} {e.x:.0f} {e.y:.0f}\\n') and False)\n"
                "window.connect('destroy', Gtk.main_quit)\n"
                "window.maximize()\n"
                "window.show_all()\n"
                "Gtk.main()\n")


def early_afternoon():
    """A POSIX time zone in which it is early afternoon now, and that day's key: the first tick of an app that
    gave the day's hello brings lunch then, whatever the hour of the run."""
    now = datetime.datetime.now(datetime.timezone.utc)
    west = (now.hour - 13 + 12) % 24 - 12
    return f"WRL{west}", (now - datetime.timedelta(hours=west)).strftime("%Y-%m-%d")


class IslandClicks:
    """A compositor that gives an X window every click in its box, whatever its input shape: the island's window
    covers only what the app shows. A native window lies under the top centre. During a moment (the crew and a
    bubble) a click beside them reaches that window and the bubble's "Later" answers the moment; at rest every
    click over the island's place reaches it. A test case gives `compositor`, `app`, `pointer` (with `move(x, y)`
    in X's coordinates and `click()`) and `screen` (the island's screen: x, y, width, height), and calls
    `start_click_window`."""

    PANEL = (340, 370)
    DONE_FILL = (41, 87, 245)
    LATER_FILL = (233, 236, 242)

    def x(self, *argv):
        return subprocess.run(argv, env=self.compositor.env, capture_output=True, text=True, timeout=10).stdout

    def start_click_window(self):
        """The native window under the island, once it takes clicks."""
        self.clicks = os.path.join(self.compositor.client_runtime, "clicks")
        open(self.clicks, "wb").close()
        self.compositor.spawn(["/usr/bin/python3", "-c", CLICK_WINDOW, self.clicks])
        sx, sy, _, sh = self.screen
        self.assertTrue(wait_until(lambda: self.reaches((sx + 100, sy + sh - 100)), 30),
                        "the native window under the island took no click")

    def presses(self):
        with open(self.clicks, "rb") as f:
            return len(set(f.read().splitlines()))

    def reaches(self, point):
        """Whether a click at `point` reaches the native window."""
        before = self.presses()
        self.pointer.move(*point)
        self.pointer.click()
        return wait_until(lambda: self.presses() > before, 10)

    def island(self):
        """The app's window on show (id, x, y, width, height), or None."""
        for window in self.x("xdotool", "search", "--onlyvisible", "--class", "wrenlings").split():
            said = self.x("xdotool", "getwindowgeometry", window)
            if "Position: " in said and "Geometry: " in said:
                x, y = (int(n) for n in said.split("Position: ")[1].split()[0].split(","))
                width, height = (int(n) for n in said.split("Geometry: ")[1].split()[0].split("x"))
                return window, x, y, width, height
        return None

    def pills(self, window, width):
        """The centres of the bubble's "Later" and "Done" in the window, from the pixels of their fills, which
        show exactly once the bubble is in; None before."""
        raw = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"], env=self.compositor.env,
                             capture_output=True, timeout=30).stdout
        pixels = lambda fill: [(m.start() // 3 % width, m.start() // 3 // width)
                               for m in re.finditer(re.escape(bytes(fill)), raw) if m.start() % 3 == 0]
        done = pixels(self.DONE_FILL)
        if len(done) < 200:
            return None
        # The pills lie side by side at the bubble's foot, below the speaker's blue name.
        foot = max(y for _, y in done)
        done = [(x, y) for x, y in done if y > foot - 16]
        rows, left = {y for _, y in done}, min(x for x, _ in done)
        later = [(x, y) for x, y in pixels(self.LATER_FILL) if y in rows and x < left]
        if len(later) < 100:
            return None
        centre = lambda points: (sum(p[0] for p in points) // len(points), sum(p[1] for p in points) // len(points))
        return centre(later), centre(done)

    def test_clicks_where_the_island_draws_nothing_reach_the_window_under_it(self):
        zone, day = early_afternoon()
        self.app.env["TZ"] = zone
        self.app.onboard(crew={"order": ["meals"], "members": {"meals": "mirchi"}, "host": "mirchi"})
        self.app.write_json("state.json", {"helloDayKey": day})
        process = self.app.start()
        sx, sy, sw, _ = self.screen
        left = sx + (sw - self.PANEL[0]) // 2
        # Below the native window's title bar, which takes the window's clicks itself.
        grid = [(left + x, sy + y) for y in (40, 130, 240, 362) for x in (3, 110, 230, 337)]

        def settled():
            island = self.island()
            found = island and island == self.island() and self.pills(island[0], island[3])
            return found and (island, found)
        shown = wait_until(settled, 60)
        self.assertTrue(shown, "no reminder showed its bubble\n" + App.log(process))
        island, (later, _) = shown
        _, wx, wy, width, height = island
        self.assertLess(width * height, self.PANEL[0] * self.PANEL[1],
                        f"the moment's window, {width}x{height}, is not cut to what it shows")
        beside = [(x, y) for x, y in grid if not (wx <= x < wx + width and wy <= y < wy + height)]
        self.assertGreaterEqual(len(beside), 4, island)
        # In one go, while the reminder waits 9 s for an answer; then the pointer rests on the bubble, which holds
        # it.
        before = self.presses()
        for point in beside:
            self.pointer.move(*point)
            self.pointer.click()
        later = (wx + later[0], wy + later[1])
        # In two steps, as a hand moves: the pointer over the bubble holds the reminder.
        for step in (6, 0):
            self.pointer.move(later[0] + step, later[1])
        self.assertTrue(wait_until(lambda: self.presses() >= before + len(beside), 10),
                        f"{len(beside) - self.presses() + before} of {len(beside)} clicks beside the moment were lost")
        self.assertIsNotNone(self.island(), "the moment did not stay for the clicks beside it")

        self.pointer.click()
        # The crew answers "Later" with a line of its own after the reminder's; a reminder left unanswered gets
        # none.
        said = lambda: len(self.app.read_json("state.json").get("lineHistory", {}))
        self.assertTrue(wait_until(lambda: said() >= 2 and "snooze" in self.app.read_json("state.json"), 10),
                        f"a click on Later at {later} did not answer the moment: {self.app.read_json('state.json')}, "
                        f"the island {self.island()}\n" + App.log(process))

        self.assertTrue(wait_until(lambda: self.island() is None, 60), f"the island stayed: {self.island()}")
        self.assertEqual([p for p in grid if not self.reaches(p)], [], "clicks over the island at rest were lost")
        self.assertIsNone(process.poll(), App.log(process))


@unittest.skipUnless(shutil.which("sway") and shutil.which("foot") and shutil.which("swaymsg")
                     and shutil.which("import"), "sway, foot and imagemagick are not installed "
                     "(scripts/install-deps.sh installs them)")
class IslandClicksOnSway(IslandClicks, unittest.TestCase):
    def setUp(self):
        self.compositor = Sway().__enter__()
        self.addCleanup(self.compositor.__exit__, None, None, None)
        self.app = App(self.compositor, test_app.BINARY)
        self.addCleanup(self.app.cleanup)
        pointer = VirtualPointer(self.compositor.env["WAYLAND_DISPLAY"], self.compositor.client_runtime)
        self.addCleanup(pointer.close)
        self.assertTrue(wait_until(lambda: "pointer" in {i.get("type") for i in self.compositor.ask(
            "", "get_inputs") or []}, 10), self.compositor.ask("", "get_inputs"))
        outputs = self.compositor.ask("", "get_outputs") or []
        extent = (max(o["rect"]["x"] + o["rect"]["width"] for o in outputs),
                  max(o["rect"]["y"] + o["rect"]["height"] for o in outputs))
        pointer.move = lambda x, y, move=pointer.move: move(x, y, extent)
        self.pointer = pointer
        screen = next(o["rect"] for o in outputs if o["name"] == "HEADLESS-1")
        self.screen = (screen["x"], screen["y"], screen["width"], screen["height"])
        # The window fills HEADLESS-1's workspace, the top centre with it.
        self.assertTrue(self.compositor.command("focus output HEADLESS-1"))
        self.start_click_window()


@unittest.skipUnless(shutil.which("kwin_wayland") and shutil.which("weston-terminal")
                     and shutil.which("dbus-run-session") and shutil.which("import"),
                     "KWin, weston-terminal and imagemagick are not installed (scripts/install-deps.sh installs them)")
class IslandClicksOnKWin(IslandClicks, unittest.TestCase):
    def setUp(self):
        self.compositor = KWin().__enter__()
        self.addCleanup(self.compositor.__exit__, None, None, None)
        self.app = App(self.compositor, test_app.BINARY)
        self.addCleanup(self.app.cleanup)
        try:
            self.pointer = KWinFakeKeyboard(self.compositor.env["WAYLAND_DISPLAY"], self.compositor.client_runtime)
        except RuntimeError as error:
            self.skipTest(f"KWin's fake input cannot be had here: {error}")
        self.addCleanup(self.pointer.close)
        self.screen = (0, 0, 1920, 1080)
        self.start_click_window()


SWAYBAR = ("bar {\n  position top\n  status_command while :; do date +%H:%M:%S; sleep 1; done\n"
           "  tray_output *\n}\n")


@unittest.skipUnless(os.geteuid() == 0, "only root runs sway under an account of its own")
class BusSharedWithTheCompositorsAccount(unittest.TestCase):
    """The session bus the app shares with swaybar, run under the compositor's account, admits that account and
    the test's, and no other: no other user of the machine reads or sends on it."""

    def test_it_admits_the_tests_accounts_only(self):
        compositor = compositor_account()
        bus = SessionBus(other_users=[COMPOSITOR_USER])
        self.addCleanup(bus.stop)
        self.assertTrue(bus.address, "no session bus")
        for entry, admitted in ((pwd.getpwuid(os.geteuid()), True), (compositor, True),
                                (pwd.getpwnam("nobody"), False)):
            with self.subTest(entry.pw_name):
                asked = subprocess.run(["dbus-send", "--bus=" + bus.address, "--print-reply",
                                        "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus.GetId"], capture_output=True, text=True, timeout=120,
                                       user=entry.pw_uid, group=entry.pw_gid, extra_groups=[])
                self.assertEqual(asked.returncode == 0, admitted, asked.stderr)


@unittest.skipUnless(all(shutil.which(p) for p in ("sway", "swaybar", "foot", "swaymsg", "dbus-daemon")),
                     "sway, swaybar and foot are not installed (scripts/install-deps.sh installs them)")
class OwnMenuOnSway(unittest.TestCase):
    """swaybar shows the item and leaves its menu to the app at both clicks: the app draws it over XWayland, below
    the bar. A click outside it (on the bar, its clock, the desktop or a native window), Escape, or another click
    on the icon closes it, and one menu is open at a time."""

    def setUp(self):
        self.bus = SessionBus(other_users=[COMPOSITOR_USER] if compositor_account() else [])
        self.addCleanup(self.bus.stop)
        self.assertTrue(self.bus.address, "no session bus")
        self.sway = Sway(bar=SWAYBAR, bus=self.bus.address).__enter__()
        self.addCleanup(self.sway.__exit__, None, None, None)
        self.app = App(self.sway, test_app.BINARY, extra_env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address})
        self.addCleanup(self.app.cleanup)
        self.pointer = VirtualPointer(self.sway.env["WAYLAND_DISPLAY"], self.sway.client_runtime)
        self.addCleanup(self.pointer.close)
        self.keyboard = VirtualKeyboard(self.sway.env["WAYLAND_DISPLAY"], self.sway.client_runtime)
        self.addCleanup(self.keyboard.close)
        # The seat has a pointer and a keyboard once sway lists the virtual ones among its inputs.
        self.assertTrue(wait_until(lambda: {"pointer", "keyboard"} <= {i.get("type") for i in self.sway.ask(
            "", "get_inputs") or []}, 10), self.sway.ask("", "get_inputs"))
        outputs = self.sway.ask("", "get_outputs") or []
        self.output = next(o["rect"] for o in outputs if o["name"] == "HEADLESS-1")
        self.extent = (max(o["rect"]["x"] + o["rect"]["width"] for o in outputs),
                       max(o["rect"]["y"] + o["rect"]["height"] for o in outputs))

    def x(self, *argv):
        return subprocess.run(argv, env=self.sway.env, capture_output=True, text=True, timeout=10).stdout

    def menus(self):
        """The app's menus shown now: its X windows but the frameless ones (the island, and the clear window over
        every screen)."""
        return [window for window in self.x("xdotool", "search", "--onlyvisible", "--class", "wrenlings").split()
                if "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE" not in self.x("xprop", "-id", window, "_NET_WM_WINDOW_TYPE")]

    def click(self, x, y, button=BUTTON_LEFT):
        """A click at a point of HEADLESS-1, the pointer moved there first as a hand would: in steps. A pointer
        that jumps onto the very pixel of the click before, with no motion in between, is no hand's: the app
        never saw that click's release (the menu it closed let go of the pointer first), takes the new press as
        part of it, and the menu stays open."""
        for step in (6, 0):
            self.pointer.move(self.output["x"] + x + step, self.output["y"] + y, self.extent)
        self.pointer.click(button)

    def shot(self, name):
        if SCREENSHOTS and shutil.which("grim"):
            env = dict(self.sway.env, XDG_RUNTIME_DIR=self.sway.client_runtime)
            subprocess.run(["grim", "-o", "HEADLESS-1", os.path.join(SCREENSHOTS, name)], env=env, timeout=30)

    def open_menu(self, icon, button, process):
        # The bar may still be reading the item when the first click comes: a click without answer is made again.
        for _ in range(3):
            self.click(*icon, button)
            if wait_until(lambda: self.menus(), 10):
                break
        self.assertEqual(len(self.menus()), 1, "the menu did not open\n" + self.app.log(process))

    def bar_foot(self):
        """How far down HEADLESS-1 the bar's band reaches: where sway's workspace there begins."""
        workspaces = self.sway.ask("", "get_workspaces") or []
        shown = next(w for w in workspaces if w["output"] == "HEADLESS-1" and w["visible"])
        return shown["rect"]["y"] - self.output["y"]

    def menu_frame(self):
        """The open menu's x, y, width and height on HEADLESS-1."""
        said = self.x("xdotool", "getwindowgeometry", self.menus()[0])
        x, y = (int(n) for n in said.split("Position: ")[1].split()[0].split(","))
        width, height = (int(n) for n in said.split("Geometry: ")[1].split()[0].split("x"))
        return x - self.output["x"], y - self.output["y"], width, height

    def closes(self, what, process):
        self.assertTrue(wait_until(lambda: not self.menus(), 10), f"{what} left the menu open: " + ", ".join(
            self.x("xdotool", "getwindowgeometry", w).replace("\n", " ") for w in self.menus()) + "\n" +
            self.app.log(process))

    def test_a_click_outside_escape_or_another_click_on_the_icon_closes_the_menu(self):
        self.app.onboard()
        process = self.app.start()
        self.assertTrue(self.app.wait_log(process, "tray icon placed: on the status notifier host", 30),
                        self.app.log(process))
        # The bar's tray is at its right end, under the menu's corner; the bar is empty at its first third; the
        # desktop is clear of the island below and left of it.
        width = self.output["width"]
        icon, bar, desktop = (width - 10, 10), (width // 3, 10), (width // 4, self.output["height"] * 3 // 4)

        self.open_menu(icon, BUTTON_RIGHT, process)
        self.shot("sway-menu-open.png")
        self.click(*bar)
        self.closes("a click on the bar", process)
        self.shot("sway-menu-closed-by-the-bar.png")

        self.open_menu(icon, BUTTON_LEFT, process)
        self.click(*desktop)
        self.closes("a click on the desktop", process)

        self.open_menu(icon, BUTTON_LEFT, process)
        self.keyboard.press(KEY_ESC)
        self.closes("Escape", process)

        self.sway.command("focus output HEADLESS-1")
        self.sway.spawn(["foot", "--app-id=wrenlings-e2e-native", "sleep", "120"])
        self.assertTrue(wait_until(lambda: self.sway.command("[app_id=wrenlings-e2e-native] focus"), 20))
        self.open_menu(icon, BUTTON_RIGHT, process)
        self.shot("sway-menu-over-a-native-window.png")
        self.click(*desktop)  # foot fills the workspace
        self.closes("a click on a native window", process)

        # Escape reaches the menu also when a native window had the keyboard before it opened.
        self.open_menu(icon, BUTTON_RIGHT, process)
        self.keyboard.press(KEY_ESC)
        self.closes("Escape over a native window", process)

        # sway publishes no work area: the menu opens below the bar all the same, and leaves the icon and the
        # clock beside it bare.
        foot = self.bar_foot()
        self.assertGreater(foot, 0, self.sway.ask("", "get_workspaces"))
        clock = (width - 60, foot // 2)
        for button in (BUTTON_LEFT, BUTTON_RIGHT):
            self.open_menu(icon, button, process)
            frame = self.menu_frame()
            self.assertGreaterEqual(frame[1], foot, f"the menu {frame} covers the bar, {foot} px tall")
            self.click(width - 10, foot // 2, button)  # the icon's centre
            self.closes("another click on the icon", process)
            # The click that closed the menu opens no other.
            self.assertFalse(wait_until(lambda: self.menus(), 1.5), "a second click opened the menu again")
        self.open_menu(icon, BUTTON_LEFT, process)
        self.shot("sway-menu-below-the-bar.png")
        self.click(*clock)
        self.closes("a click on the clock", process)
        self.assertFalse(wait_until(lambda: self.menus(), 1.5), "a click on the clock opened the menu again")

        self.assertIsNone(process.poll(), self.app.log(process))


def main():
    """test_app's own main, after taking --screenshots DIR off the arguments."""
    global SCREENSHOTS
    SCREENSHOTS = screenshots_argument()
    test_app.main()


if __name__ == "__main__":
    main()
