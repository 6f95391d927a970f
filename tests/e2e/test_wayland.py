#!/usr/bin/env python3
"""End-to-end tests of the real application on a Wayland session: headless sway with XWayland.

    tests/e2e/test_wayland.py --binary build/bin/wrenlings [TestClass ...]
"""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_app  # noqa: E402
from desktop import App, log_tail, prepare_x11_socket_folder, stop, wait_until  # noqa: E402

# sway refuses to run as root; as root the tests run it as this account (the unit tests make it too).
COMPOSITOR_USER = "wrenlings-compositor"


class Sway:
    """Headless sway with XWayland on two monitors side by side, HEADLESS-1 (the island's) on the left."""

    def __enter__(self):
        problem = prepare_x11_socket_folder()
        self.processes = []
        self.runtime = tempfile.mkdtemp(prefix="wrenlings-sway-")
        self.client_runtime = tempfile.mkdtemp(prefix="wrenlings-sway-client-")
        account = {}
        if os.geteuid() == 0:
            try:
                entry = pwd.getpwnam(COMPOSITOR_USER)
            except KeyError:
                subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                                COMPOSITOR_USER], capture_output=True)
                entry = pwd.getpwnam(COMPOSITOR_USER)
            os.chown(self.runtime, entry.pw_uid, entry.pw_gid)
            account = {"user": entry.pw_uid, "group": entry.pw_gid, "extra_groups": []}
        ready = os.path.join(self.runtime, "ready")
        unready = os.path.join(self.runtime, "unready")
        xhost = os.path.join(self.runtime, "xhost.log")
        log = os.path.join(self.runtime, "compositor.log")
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as f:
            # XWayland admits only the compositor's user; the app, run by the test, is let in. sway is ready
            # only once that is granted: xhost fails while XWayland is still starting, so it is tried again.
            # A sway that set no display found none to take, and waits for nothing.
            f.write("xwayland enable\n"
                    f"exec sh -c 'unready() {{ echo \"$1\" > {unready}.part && mv {unready}.part {unready}; "
                    "exit 1; }; [ -n \"$DISPLAY\" ] || unready \"no X display was set: XWayland took none\"; "
                    f"n=0; until xhost +si:localuser:{pwd.getpwuid(os.geteuid()).pw_name} >{xhost} 2>&1; "
                    "do n=$((n+1)); [ $n -lt 300 ] || unready \"xhost on $DISPLAY failed for a minute\"; "
                    f"sleep 0.2; done; echo \"$WAYLAND_DISPLAY $DISPLAY\" > {ready}.part && mv {ready}.part {ready}'\n")
        env = {"HOME": self.runtime, "XDG_RUNTIME_DIR": self.runtime, "PATH": "/usr/bin:/bin",
               "WLR_BACKENDS": "headless", "WLR_HEADLESS_OUTPUTS": "2", "WLR_LIBINPUT_NO_DEVICES": "1",
               "WLR_RENDERER": "pixman"}
        with open(log, "w") as output:
            self.sway = subprocess.Popen(["sway", "-c", config], env=env, stdout=output, stderr=output,
                                         start_new_session=True, **account)
        self.processes.append(self.sway)
        wait_until(lambda: os.path.exists(ready) or os.path.exists(unready) or self.sway.poll() is not None, 90)
        if not os.path.exists(ready):
            if os.path.exists(unready):
                with open(unready) as f:
                    reason = f.read().strip()
            elif self.sway.poll() is not None:
                reason = f"it ended with status {self.sway.returncode}"
            else:
                reason = "it was not ready within 90 seconds"
            message = ("sway did not start: " + reason + (f"; {problem}" if problem else "") +
                       "\nIts log and XWayland's:\n" + log_tail(log) + "What xhost said last:\n" + log_tail(xhost, 10))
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
            os.killpg(self.sway.pid, 9)  # XWayland and what sway started
        except (ProcessLookupError, PermissionError):
            pass
        shutil.rmtree(self.runtime, ignore_errors=True)
        shutil.rmtree(self.client_runtime, ignore_errors=True)

    def command(self, text):
        """Runs a sway command; whether sway did it."""
        sockets = [n for n in os.listdir(self.runtime) if n.startswith("sway-ipc.")]
        if not sockets:
            return False
        result = subprocess.run(["swaymsg", "-s", os.path.join(self.runtime, sockets[0]), text],
                                capture_output=True, text=True, timeout=10)
        return result.returncode == 0

    def spawn(self, argv):
        """A native Wayland client of the compositor."""
        env = dict(self.env, XDG_RUNTIME_DIR=self.client_runtime)
        env.pop("DISPLAY", None)
        process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process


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


if __name__ == "__main__":
    test_app.main()
