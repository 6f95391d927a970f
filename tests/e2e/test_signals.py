#!/usr/bin/env python3
"""End-to-end tests of how the real application ends: signals as a launcher hands them down, signals at any
point of the launch, a quit while the X server does not answer, a kill while the display check waits on one,
and a display that goes away under it, whatever shows.

    tests/e2e/test_signals.py --binary build/bin/wrenlings [TestClass ...]
"""

import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_app  # noqa: E402
from desktop import X11_SOCKETS, App, Desktop, stop, wait_until  # noqa: E402
from test_app import AppTestCase, socket_in  # noqa: E402
from test_launcher import free_display_number  # noqa: E402
from test_wayland import Sway  # noqa: E402

QUIT_SIGNALS = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP}
# How the app ends when its display goes away (README, "Running").
DISPLAY_LOST_STATUS = 3


def status_within(test, process, seconds, what):
    """The app's exit status once it ended within `seconds`; otherwise the test fails, saying `what` it did not
    end on, with the app's log."""
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        test.fail(f"the app did not end {what}:\n" + App.log(process))


class HandedDown(AppTestCase):
    """The app as a launcher execs it: the mask and dispositions of signals pass through exec."""

    tray = False

    def start_with(self, blocked=(), ignored=()):
        previous_mask = signal.pthread_sigmask(signal.SIG_BLOCK, blocked)
        previous = {number: signal.signal(number, signal.SIG_IGN) for number in ignored}
        try:
            return self.app.start()
        finally:
            for number, handler in previous.items():
                signal.signal(number, handler)
            signal.pthread_sigmask(signal.SIG_SETMASK, previous_mask)

    def test_blocked_quit_signals_still_quit_and_save(self):
        self.app.onboard()
        process = self.start_with(blocked=QUIT_SIGNALS)
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 20), App.log(process))
        os.remove(self.app.file("state.json"))
        self.assertEqual(self.quit(process), 0, App.log(process))
        self.assertTrue(os.path.exists(self.app.file("state.json")), "the termination save ran")

    def test_an_ignored_hang_up_stays_ignored(self):
        self.app.onboard()
        process = self.start_with(ignored=(signal.SIGHUP,))
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 20), App.log(process))
        process.send_signal(signal.SIGHUP)
        time.sleep(1)  # room for a quit that should not come
        self.assertIsNone(process.poll(), App.log(process))
        self.assertEqual(self.quit(process), 0, App.log(process))
        self.assertIn("quitting on SIGTERM", App.log(process))
        self.assertNotIn("SIGHUP", App.log(process))


class MuteXServer(unittest.TestCase):
    """A quit while the X server is stopped saves and ends within a bound, whether the server answers again
    later or never."""

    def test_a_quit_saves_and_ends_while_the_x_server_is_stopped(self):
        for stopped_for in (0.5, 5):
            with self.subTest(stopped_for=stopped_for):
                desktop = Desktop(tray=False).__enter__()
                server = desktop.processes[0]
                app = App(desktop, test_app.BINARY)
                try:
                    app.onboard()
                    process = app.start()
                    self.assertTrue(wait_until(lambda: os.path.exists(app.file("state.json")), 20),
                                    App.log(process))
                    os.remove(app.file("state.json"))
                    os.kill(server.pid, signal.SIGSTOP)
                    time.sleep(stopped_for)
                    process.send_signal(signal.SIGTERM)
                    status = status_within(self, process, 10, "while its X server was stopped")
                    self.assertEqual(status, 0, App.log(process))
                    self.assertTrue(os.path.exists(app.file("state.json")), "the termination save ran:\n"
                                    + App.log(process))
                    app.read_json("state.json")
                finally:
                    os.kill(server.pid, signal.SIGCONT)
                    app.cleanup()
                    desktop.__exit__(None, None, None)

    def test_a_quit_ends_while_the_session_bus_is_looked_for_through_the_stopped_server(self):
        """Without DBUS_SESSION_BUS_ADDRESS the bus is found through X11 by dbus-launch, a process of its own
        that waits on the stopped server: the main thread waits on it, and on connections it makes after the
        first ones were cut, not only on the connections it had."""
        for stopped_after in (0.4, 0.6, 0.8, 1.0, 1.2):
            with self.subTest(stopped_after=stopped_after):
                desktop = Desktop(tray=False).__enter__()
                server = desktop.processes[0]
                app = App(desktop, test_app.BINARY)
                app.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
                try:
                    app.onboard()
                    process = app.start()
                    # Counted from the point where the signal is a quit: a slow build (a sanitizer's, under
                    # load) may take longer than all of these to get there.
                    self.assertTrue(wait_until(lambda: catches(process.pid, signal.SIGTERM), 20), App.log(process))
                    time.sleep(stopped_after)
                    os.kill(server.pid, signal.SIGSTOP)
                    time.sleep(0.5)
                    process.send_signal(signal.SIGTERM)
                    status = status_within(self, process, 10, "while its X server was stopped")
                    log = App.log(process)
                    if status == 1:
                        # Stopped before the display check answered: the launch says so and ends.
                        self.assertIn("did not answer", log)
                    else:
                        # Wherever the launch was, the signal ends it with 0 and a line; a launch that got
                        # as far as the data saved it.
                        self.assertEqual(status, 0, log)
                        # Whatever holds the main thread.
                        self.assertEqual(log.count("quitting on SIGTERM"), 1, log)
                        if "files in " in log:
                            self.assertTrue(os.path.exists(app.file("state.json")),
                                            "the termination save ran:\n" + log)
                            app.read_json("state.json")
                finally:
                    os.kill(server.pid, signal.SIGCONT)
                    app.cleanup()
                    desktop.__exit__(None, None, None)


class MuteListener:
    """An X server at a free display number that takes connections and never says a word, listening where X
    servers do: on the abstract socket that clients try first and on the socket file."""

    def __init__(self):
        self.number = free_display_number(7000)
        self.path = f"{X11_SOCKETS}/X{self.number}"
        self.listeners = []
        self.connections = []
        for name in ("\0" + self.path, self.path):
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(name)
            listener.listen(8)
            self.listeners.append(listener)

    def close(self):
        for s in self.connections + self.listeners:
            s.close()
        try:
            os.remove(self.path)
        except FileNotFoundError:
            pass

    def next_client(self, timeout):
        """The process id of the next client that connects within `timeout` seconds; None when none does."""
        ready, _, _ = select.select(self.listeners, [], [], timeout)
        if not ready:
            return None
        connection, _ = ready[0].accept()
        self.connections.append(connection)
        return struct.unpack("3i", connection.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                         struct.calcsize("3i")))[0]


def gone(pid):
    """Whether a process no longer runs (a zombie holds nothing)."""
    found = parent_and_state(pid)
    return found is None or found[1] == "Z"


def end_of_file_within(stream, seconds):
    """Reads `stream` until its end, for at most `seconds`: whether the end came."""
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([stream], [], [], left)
        if ready and not os.read(stream.fileno(), 4096):
            return True


class KilledDuringTheDisplayCheck(unittest.TestCase):
    """Killed while its display check waits on an X server that hangs, the app leaves nothing behind: the
    check's child process ends with it, and a launcher that waits for the end of its output sees it."""

    def test_the_checks_process_ends_with_the_app_and_holds_none_of_its_streams(self):
        listener = MuteListener()
        self.addCleanup(listener.close)
        app = App(None, test_app.BINARY)
        self.addCleanup(app.cleanup)
        app.env.pop("QT_QPA_PLATFORM", None)
        app.env.pop("WAYLAND_DISPLAY", None)
        app.env["DISPLAY"] = f":{listener.number}"
        with open(os.path.join(app.root, "app.log"), "w") as log:
            process = subprocess.Popen([app.binary], env=app.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=log)
        self.addCleanup(process.stdin.close)
        self.addCleanup(process.stdout.close)
        self.addCleanup(stop, process)
        checker = None
        deadline = time.monotonic() + 30
        while checker is None and time.monotonic() < deadline:
            client = listener.next_client(deadline - time.monotonic())
            if client is None:
                break
            # Held still, so that the check cannot end its child first.
            process.send_signal(signal.SIGSTOP)
            self.assertTrue(wait_until(lambda: (parent_and_state(process.pid) or (0, ""))[1] == "T", 10),
                            "the app did not stop")
            found = parent_and_state(client)
            if found is not None and found[0] == process.pid and found[1] != "Z":
                checker = client
            else:
                process.send_signal(signal.SIGCONT)
        self.assertIsNotNone(checker, "the display check did not connect")
        self.addCleanup(lambda: gone(checker) or os.kill(checker, signal.SIGKILL))
        for fd in (0, 1, 2):
            self.assertNotEqual(os.readlink(f"/proc/{checker}/fd/{fd}"), os.readlink(f"/proc/{process.pid}/fd/{fd}"),
                                f"the check's process holds the app's descriptor {fd}")
        process.kill()
        process.wait(10)
        self.assertTrue(end_of_file_within(process.stdout, 10), "the app's standard output is still held")
        self.assertTrue(wait_until(lambda: gone(checker), 10), "the check's process outlived the app")


def launched_by(app, command, *args):
    """The app started by `sh -c command`, which execs it (as "$0")."""
    return app.start(*args, prefix=("sh", "-c", command))


def parent_and_state(pid):
    """A process's parent and state from /proc; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[1]), fields[0]


class ALaunchersProcess(unittest.TestCase):
    """Started as `sh -c 'KEEP & exec wrenlings'`, the app has KEEP for a child from its first instant, as the
    shell it replaced had: a quit held up past the grace ends only what the app itself started."""

    def test_a_held_quit_leaves_the_process_the_launcher_left_running(self):
        desktop = Desktop(tray=False).__enter__()
        server = desktop.processes[0]
        app = App(desktop, test_app.BINARY)
        keep = None
        try:
            app.onboard()
            kept = os.path.join(app.root, "keep.pid")
            process = launched_by(app, f'sleep 600 & echo $! > "{kept}"; exec "$0"')
            self.assertTrue(wait_until(lambda: os.path.exists(app.file("state.json")), 20), App.log(process))
            with open(kept) as f:
                keep = int(f.read())
            self.assertEqual(parent_and_state(keep), (process.pid, "S"), "the app's child through exec")
            os.remove(app.file("state.json"))
            # Held up past the grace: the server stopped, and the main thread waiting on it, as a link handed
            # over meanwhile finds (its launch is not answered: sent whole, it may yet be opened, status 4).
            os.kill(server.pid, signal.SIGSTOP)
            later = app.start("wrenlings://add/melo", name="later")
            self.assertEqual(later.wait(30), 4, App.log(later))
            process.send_signal(signal.SIGTERM)
            status = status_within(self, process, 10, "while its X server was stopped")
            log = App.log(process)
            self.assertEqual(status, 0, log)
            self.assertTrue(os.path.exists(app.file("state.json")), "the termination save ran:\n" + log)
            self.assertIn("the quit is held up by the X server", log)
            self.assertNotIn(f"(pid {keep})", log)
            running = parent_and_state(keep)
            self.assertIsNotNone(running, "the launcher's process was ended:\n" + log)
            self.assertNotEqual(running[1], "Z", "the launcher's process was ended:\n" + log)
        finally:
            if keep is not None:
                try:
                    os.kill(keep, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            os.kill(server.pid, signal.SIGCONT)
            app.cleanup()
            desktop.__exit__(None, None, None)


def catches(pid, number):
    """Whether the process has a handler of its own for the signal (from /proc)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            caught = next(int(line.split()[1], 16) for line in f if line.startswith("SigCgt:"))
    except (OSError, StopIteration):
        return False
    return bool(caught >> (number - 1) & 1)


class SignalsDuringTheLaunch(unittest.TestCase):
    """A quit signal at any point of the launch ends it with 0 and a line, and leaves nothing a later launch
    must clean up: the lock's record emptied and the socket's file gone."""

    def assert_ended_cleanly(self, app, process, number, within=10):
        status = status_within(self, process, within, "on the signal")
        log = App.log(process)
        self.assertEqual(status, 0, log)
        self.assertIn(f"quitting on {signal.Signals(number).name}", log)
        with open(app.file("wrenlings.lock")) as f:
            self.assertEqual(f.read(), "", "the lock's record")
        self.assertIsNone(socket_in(app.runtime), "the socket's file")
        return log

    def claimed(self, app):
        """The lock's record names the socket: the launch is past its claim, at the display."""
        try:
            with open(app.file("wrenlings.lock")) as f:
                return len(f.read().splitlines()) == 2
        except OSError:
            return False

    def test_while_a_display_whose_socket_is_not_there_yet_is_waited_for(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                app = App(None, test_app.BINARY)
                try:
                    app.env.pop("QT_QPA_PLATFORM", None)
                    app.env.pop("WAYLAND_DISPLAY", None)
                    app.env["DISPLAY"] = f":{free_display_number(7000)}"
                    process = app.start()
                    self.assertTrue(wait_until(lambda: self.claimed(app), 10), App.log(process))
                    process.send_signal(number)
                    log = self.assert_ended_cleanly(app, process, number)
                    self.assertNotIn("no X server answers", log)
                finally:
                    app.cleanup()

    @unittest.skipUnless(shutil.which("sway"), "sway is not installed (scripts/install-deps.sh installs it)")
    def test_while_the_x_server_of_an_answering_compositor_is_waited_for(self):
        sway = Sway().__enter__()
        self.addCleanup(sway.__exit__, None, None, None)
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                app = App(sway, test_app.BINARY)
                try:
                    # The compositor answers; the X server it would start never comes.
                    app.env["DISPLAY"] = f":{free_display_number(7000)}"
                    process = app.start()
                    self.assertTrue(app.wait_log(process, "which the Wayland compositor starts", 20),
                                    App.log(process))
                    process.send_signal(number)
                    self.assert_ended_cleanly(app, process, number)
                finally:
                    app.cleanup()

    def test_at_any_point_once_the_signals_are_handled(self):
        desktop = Desktop(tray=False).__enter__()
        self.addCleanup(desktop.__exit__, None, None, None)
        for after in (0, 0.02, 0.05, 0.1, 0.2, 0.4, 0.8, 1.6):
            with self.subTest(after=after):
                app = App(desktop, test_app.BINARY)
                try:
                    app.onboard()
                    process = app.start()
                    self.assertTrue(wait_until(lambda: catches(process.pid, signal.SIGTERM), 10), App.log(process))
                    time.sleep(after)
                    process.send_signal(signal.SIGTERM)
                    log = self.assert_ended_cleanly(app, process, signal.SIGTERM)
                    if "files in " in log:
                        app.read_json("state.json")  # a launch that reached the data saved it
                finally:
                    app.cleanup()


class SignalsWhileALaterLaunchWaits(AppTestCase):
    """A quit signal while a later launch waits for the running copy (to listen, or to answer) ends that launch
    at once with 0 and a line, saying that its links were not handed over or may not have been, and it leaves
    the copy's lock record and socket as they were and nothing of its own."""

    tray = False

    def assert_ended_as_a_quit(self, later, number):
        status = status_within(self, later, 10, "on the signal")
        log = App.log(later)
        self.assertEqual(status, 0, log)
        self.assertIn(f"quitting on {signal.Signals(number).name}", log)
        self.assertRegex(log, r"the links (could not|may not have) be(en)? handed to it: a quit signal ended the "
                              r"wait for (it|its answer)\.")
        self.assertNotIn("did not run in time", log)
        return log

    def record_and_sockets(self):
        """The lock's record (a missing one reads as the empty record a copy leaves) and the runtime folder."""
        try:
            with open(self.app.file("wrenlings.lock")) as f:
                record = f.read()
        except FileNotFoundError:
            record = ""
        return record, sorted(os.listdir(self.app.runtime))

    def test_while_the_running_copy_does_not_answer(self):
        self.app.onboard()
        first = self.app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 30), App.log(first))
        self.assertTrue(wait_until(lambda: socket_in(self.app.runtime), 30), App.log(first))
        left = self.record_and_sockets()
        first.send_signal(signal.SIGSTOP)
        try:
            for number in QUIT_SIGNALS:
                with self.subTest(signal=number.name):
                    later = self.app.start(f"wrenlings://add/{number.name.lower()}", name="later")
                    self.assertTrue(self.app.wait_log(later, "another Wrenlings is running", 20), App.log(later))
                    later.send_signal(number)
                    self.assert_ended_as_a_quit(later, number)
                    self.assertEqual(self.record_and_sockets(), left)
        finally:
            first.send_signal(signal.SIGCONT)
        self.assertEqual(self.quit(first), 0, App.log(first))

    def test_while_the_lock_holder_does_not_listen_yet(self):
        os.makedirs(self.app.home, mode=0o700, exist_ok=True)
        # A holder still starting: it holds the data folder's lock and listens nowhere yet.
        holder = subprocess.Popen([sys.executable, "-c", "import fcntl, os, sys; fd = os.open(sys.argv[1], os.O_RDONLY);"
                                   " fcntl.flock(fd, fcntl.LOCK_EX); print(flush=True); sys.stdin.read()",
                                   self.app.home], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(stop, holder)
        self.assertEqual(holder.stdout.readline(), "\n", "the holder took the lock")
        left = self.record_and_sockets()
        for number in QUIT_SIGNALS:
            with self.subTest(signal=number.name):
                later = self.app.start(f"wrenlings://add/{number.name.lower()}", name="later")
                self.assertTrue(self.app.wait_log(later, "another Wrenlings is running", 20), App.log(later))
                later.send_signal(number)
                log = self.assert_ended_as_a_quit(later, number)
                self.assertIn("could not be handed to it", log)
                self.assertEqual(self.record_and_sockets(), left)


def ends_with_the_display_lost_status_after_the_save(test, app, server, start_within, end_within):
    """Starts the onboarded app, kills `server` (the X server or the compositor) once it has saved, and checks
    that it saves again and ends with the lost display's status."""
    process = app.start()
    test.assertTrue(wait_until(lambda: os.path.exists(app.file("state.json")), start_within), App.log(process))
    os.remove(app.file("state.json"))
    os.kill(server.pid, signal.SIGKILL)
    status = status_within(test, process, end_within, "when its display went away")
    test.assertEqual(status, DISPLAY_LOST_STATUS, App.log(process))
    test.assertTrue(os.path.exists(app.file("state.json")), "the last save ran:\n" + App.log(process))
    app.read_json("state.json")


def ends_with_the_display_lost_status_under_the_setup_card(test, app, server, end_within):
    """Starts the app on a first run, kills `server` once the setup card shows, and checks that it ends with
    the lost display's status. The session bus is the one found through the display (dbus-launch), which
    goes away with it; the card's settings are read through a connection to it."""
    app.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    process = app.start()
    test.assertTrue(app.wait_log(process, "setup card shown", 30), App.log(process))
    os.kill(server.pid, signal.SIGKILL)
    status = status_within(test, process, end_within, "when its display went away")
    test.assertEqual(status, DISPLAY_LOST_STATUS, App.log(process))
    test.assertNotIn("quitting on", App.log(process))


class LostDisplay(unittest.TestCase):
    """The X server killed under the app: it saves and ends with the status that says the display went
    away, whatever shows."""

    def test_a_display_that_goes_away_ends_the_app_with_its_status_after_the_save(self):
        desktop = Desktop(tray=False).__enter__()
        server = desktop.processes[0]
        app = App(desktop, test_app.BINARY)
        try:
            app.onboard()
            ends_with_the_display_lost_status_after_the_save(self, app, server, 20, 10)
        finally:
            app.cleanup()
            desktop.__exit__(None, None, None)

    def test_a_display_that_goes_away_under_the_setup_card_ends_the_app_with_its_status(self):
        for run in range(3):
            with self.subTest(run=run):
                desktop = Desktop(tray=False).__enter__()
                app = App(desktop, test_app.BINARY)
                try:
                    ends_with_the_display_lost_status_under_the_setup_card(self, app, desktop.processes[0], 10)
                finally:
                    app.cleanup()
                    desktop.__exit__(None, None, None)


class LostSessionBus(unittest.TestCase):
    """The session bus going away is no quit: GLib's connection to it (the setup card reads the desktop's
    settings through one) raises SIGTERM on the app, which runs on; its display's end still ends it with
    the lost display's status."""

    def test_the_app_runs_on_when_its_session_bus_goes_away(self):
        desktop = Desktop(tray=False).__enter__()
        self.addCleanup(desktop.__exit__, None, None, None)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        self.addCleanup(bus.stdout.close)
        self.addCleanup(stop, bus)
        address = bus.stdout.readline().strip()
        self.assertTrue(address, "the session bus did not start")
        app = App(desktop, test_app.BINARY, extra_env={"DBUS_SESSION_BUS_ADDRESS": address})
        self.addCleanup(app.cleanup)
        process = app.start()
        self.assertTrue(app.wait_log(process, "setup card shown", 30), App.log(process))
        bus.kill()
        # The line comes once the app took the signal; a quit would have ended it with 0 instead.
        self.assertTrue(wait_until(lambda: "that is not a quit" in App.log(process) or process.poll() is not None,
                                   20), App.log(process))
        self.assertIsNone(process.poll(), App.log(process))
        self.assertIn("raised SIGTERM", App.log(process))
        os.kill(desktop.processes[0].pid, signal.SIGKILL)
        status = status_within(self, process, 10, "when its display went away")
        self.assertEqual(status, DISPLAY_LOST_STATUS, App.log(process))


@unittest.skipUnless(shutil.which("sway"), "sway is not installed (scripts/install-deps.sh installs it)")
class LostCompositor(unittest.TestCase):
    """The Wayland compositor killed under the app (XWayland goes with it): the same save and status as a
    lost X server."""

    def test_a_compositor_that_goes_away_ends_the_app_with_the_display_status_after_the_save(self):
        sway = Sway().__enter__()
        self.addCleanup(sway.__exit__, None, None, None)
        app = App(sway, test_app.BINARY)
        self.addCleanup(app.cleanup)
        app.onboard()
        ends_with_the_display_lost_status_after_the_save(self, app, sway.compositor, 30, 15)

    def test_a_compositor_that_goes_away_under_the_setup_card_ends_the_app_with_the_display_status(self):
        for run in range(3):
            with self.subTest(run=run):
                sway = Sway().__enter__()
                app = App(sway, test_app.BINARY)
                try:
                    ends_with_the_display_lost_status_under_the_setup_card(self, app, sway.compositor, 15)
                finally:
                    app.cleanup()
                    sway.__exit__(None, None, None)


if __name__ == "__main__":
    test_app.main()
