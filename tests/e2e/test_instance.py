#!/usr/bin/env python3
"""End-to-end tests of the single instance: links handed to the running copy while it quits or is stopped,
a running copy found wherever it listens, and launches and copies in other pid namespaces.

    tests/e2e/test_instance.py --binary build/bin/wrenlings [TestClass ...]
"""

import ctypes
import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_app  # noqa: E402
from desktop import App  # noqa: E402
from test_app import AppTestCase, main, socket_in  # noqa: E402
from desktop import stop, wait_until  # noqa: E402

NOT_HANDED = "the links could not be handed to it"
MAYBE_HANDED = "the links may not have been handed to it"
# A launch whose links went out whole and were not confirmed: they may arrive.
UNCONFIRMED = 4
NOT_ARRIVING = "links from later launches will not arrive: "
# What the copy logs for each link it acts on that names no character (Browse opens).
UNREAD_LINK = "a wrenlings: link that could not be read: "


def exchange(a, b):
    """Swaps what stands at the two paths in one step (a folder and a file, say)."""
    libc = ctypes.CDLL(None, use_errno=True)
    at_fdcwd, rename_exchange = -100, 2
    if libc.renameat2(at_fdcwd, os.fsencode(a), at_fdcwd, os.fsencode(b), rename_exchange) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error), b)


def unsent_bytes(pid):
    """What the process's local sockets sent that no one has read yet (Send-Q), in bytes."""
    listed = subprocess.run(["ss", "-x", "-p", "-n", "-H"], capture_output=True, text=True, check=True).stdout
    return sum(int(line.split()[3]) for line in listed.splitlines() if f"pid={pid}," in line)


def finished(processes, timeout):
    """Waits for every process to end, within `timeout` seconds; those still running are returned."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and any(p.poll() is None for p in processes):
        time.sleep(0.1)
    return [p for p in processes if p.poll() is None]


class HandOverWhileTheCopyQuits(AppTestCase):
    tray = False

    def test_every_launch_that_ends_well_had_its_link_held_by_a_copy(self):
        self.app.onboard()
        first = self.app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 30), App.log(first))
        links = {}

        def launch(count):
            for _ in range(count):
                link = f"wrenlings://add/e2e-{len(links)}"
                links[self.app.start(link, name="sender")] = link
        launch(5)
        # The copy is told to quit as the first links arrive; more launches follow while it goes.
        self.assertTrue(self.app.wait_log(first, "link: wrenlings://add/e2e-", 30), App.log(first))
        first.send_signal(signal.SIGTERM)
        launch(25)
        senders = list(links)
        # Each ends, or runs as the copy: in the quitting copy's place, or on its own when the lock was free.
        settled = lambda p: p.poll() is not None or "files in " in App.log(p)
        self.assertTrue(wait_until(lambda: all(settled(p) for p in senders), 90),
                        [App.log(p) for p in senders if not settled(p)])
        running = [p for p in senders if p.poll() is None]
        # One copy at a time.
        self.assertLessEqual(len(running), 1, [App.log(p) for p in running])
        copies = [first] + senders
        for sender in senders:
            if sender in running:
                continue
            if sender.returncode == 0:
                line = f"link: {links[sender]}\n"
                held = lambda: any(line in App.log(copy) for copy in copies)
                self.assertTrue(wait_until(held, 30), f"{links[sender]} ended well but no copy holds it:\n"
                                + "\n".join(App.log(copy) for copy in [first] + running))
            elif sender.returncode == UNCONFIRMED:
                self.assertIn(MAYBE_HANDED, App.log(sender))
            else:
                self.assertIn(NOT_HANDED, App.log(sender))
        for copy in running:
            self.assertIn(f"link: {links[copy]}", App.log(copy), "the copy in its place holds its own link")
            self.assertEqual(self.quit(copy), 0)

    def test_a_stopped_copy_gives_no_launch_success_and_opens_what_was_sent_once_it_continues(self):
        self.app.onboard()
        first = self.app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 30), App.log(first))
        self.assertTrue(wait_until(lambda: socket_in(self.app.runtime), 30))
        first.send_signal(signal.SIGSTOP)
        links = [f"wrenlings://add/stopped-{i}" for i in range(3)]
        try:
            senders = [self.app.start(link, name="sender") for link in links]
            self.assertEqual(finished(senders, 60), [], "the launches end within their bound")
        finally:
            first.send_signal(signal.SIGCONT)
        # Sent whole, not confirmed: each says they may not have been handed over, with a status of its own.
        for sender in senders:
            self.assertEqual(sender.returncode, UNCONFIRMED, App.log(sender))
            self.assertIn(f"{MAYBE_HANDED}: it did not answer within 8 seconds", App.log(sender))
        for link in links:
            self.assertTrue(self.app.wait_log(first, f"link: {link}\n", 30), App.log(first))
            self.assertEqual(App.log(first).count(f"link: {link}\n"), 1, App.log(first))
        self.assertEqual(self.quit(first), 0)


class LinksOfAConnectionClosedUnanswered(AppTestCase):
    tray = False

    def test_links_cut_off_by_the_copys_deadline_are_acted_on_once(self):
        self.app.onboard()
        first = self.app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(self.app.file("state.json")), 30), App.log(first))
        self.assertTrue(wait_until(lambda: socket_in(self.app.runtime), 30))
        # More than a socket's buffer holds: the launch waits with part of them sent.
        links = [f"wrenlings://add/{i}?" + "x" * 4000 for i in range(100)]
        first.send_signal(signal.SIGSTOP)
        try:
            launch = self.app.start(*links, name="sender")
            self.assertTrue(wait_until(lambda: unsent_bytes(launch.pid) > 100_000, 30), App.log(launch))
            launch.send_signal(signal.SIGSTOP)
        finally:
            first.send_signal(signal.SIGCONT)
        try:
            # The copy reads what came, a message cut off among it, and closes at its deadline, unanswered.
            self.assertTrue(self.app.wait_log(first, "closed a connection still open after", 30), App.log(first))
        finally:
            launch.send_signal(signal.SIGCONT)
        # The launch sends them again and is told they are held.
        self.assertEqual(launch.wait(60), 0, App.log(launch))
        self.assertTrue(wait_until(lambda: App.log(first).count(UNREAD_LINK) >= len(links), 60), App.log(first))
        # A link handed over after them shows that nothing more is coming.
        sentinel = "wrenlings://add/after-the-cut"
        self.assertEqual(self.app.start(sentinel, name="sender").wait(60), 0)
        self.assertTrue(self.app.wait_log(first, f"link: {sentinel}\n", 30), App.log(first))
        self.assertEqual(App.log(first).count(UNREAD_LINK), len(links), "each link is acted on once")
        self.assertEqual(self.quit(first), 0)


class RuntimeFolderPathTakenForAWhile(AppTestCase):
    tray = False

    def test_the_copy_listens_again_once_what_stood_at_its_runtime_folder_goes(self):
        self.app.onboard()
        first = self.app.start()
        runtime = self.app.runtime
        self.assertTrue(wait_until(lambda: socket_in(runtime), 30), App.log(first))
        shared = os.path.join(self.app.root, "shared")
        os.makedirs(shared)
        os.chmod(shared, 0o777)
        stand_ins = {
            "a file": lambda path: open(path, "w").close(),
            "a link to a folder others may write": lambda path: os.symlink(shared, path),
        }
        for n, (what, make) in enumerate(stand_ins.items()):
            with self.subTest(what):
                stand_in = os.path.join(self.app.root, "stand-in")
                make(stand_in)
                failures = App.log(first).count(NOT_ARRIVING)
                exchange(stand_in, runtime)
                self.assertTrue(wait_until(lambda: App.log(first).count(NOT_ARRIVING) > failures, 30),
                                App.log(first))
                os.remove(runtime)
                shutil.rmtree(stand_in)
                self.assertTrue(wait_until(lambda: os.path.isdir(runtime) and socket_in(runtime), 30),
                                App.log(first))
                link = f"wrenlings://add/again-{n}"
                later = self.app.start(link, name="sender")
                self.assertEqual(later.wait(60), 0, App.log(later))
                self.assertTrue(self.app.wait_log(first, f"link: {link}\n", 30), App.log(first))
        self.assertEqual(self.quit(first), 0)


class CopyFoundWhereverItListens(AppTestCase):
    tray = False

    def launch_and_hand_over(self, app, before_link=None):
        app.onboard()
        first = app.start()
        self.assertTrue(wait_until(lambda: os.path.exists(app.file("state.json")), 30), App.log(first))
        if before_link:
            before_link()
        later = app.start("wrenlings://add/melo")
        self.assertEqual(later.wait(60), 0, App.log(later))
        self.assertTrue(app.wait_log(first, "link: wrenlings://add/melo", 30), App.log(first))
        return first

    def test_a_runtime_folder_made_late_or_too_long(self):
        for what in ("made after the copy started", "too long for a socket's address"):
            with self.subTest(what):
                app = App(self.desktop, test_app.BINARY)
                try:
                    if what.startswith("made"):
                        runtime = os.path.join(app.root, "late")
                        # (The app's own libraries may make it first, as they would on a desktop.)
                        made = lambda: (os.makedirs(runtime, mode=0o700, exist_ok=True), os.chmod(runtime, 0o700))
                    else:
                        runtime = os.path.join(app.root, "r" * (145 - len(app.root) - 1))
                        os.makedirs(runtime, mode=0o700)
                        made = None
                    app.env["XDG_RUNTIME_DIR"] = runtime
                    first = self.launch_and_hand_over(app, made)
                    self.assertTrue(socket_in(os.path.join(app.root, ".cache", "wrenlings")), "it listens in the fallback")
                    self.assertEqual(self.quit(first), 0)
                finally:
                    app.cleanup()

    def test_a_socket_removed_as_soon_as_it_appears(self):
        removed = []
        stop = threading.Event()

        def remove_at_once():
            deadline = time.monotonic() + 30
            while not stop.is_set() and time.monotonic() < deadline:
                path = socket_in(self.app.runtime)
                if path:
                    os.remove(path)
                    removed.append(path)
                    return
                time.sleep(0.0005)
        remover = threading.Thread(target=remove_at_once)
        remover.start()
        try:
            first = self.launch_and_hand_over(self.app)
        finally:
            stop.set()
            remover.join()
        self.assertTrue(removed, "the socket was removed")
        self.assertEqual(self.quit(first), 0)


def start_in(app, prefix, *args, name):
    """Starts the app behind `prefix` (a launcher such as `unshare`)."""
    return app.start(*args, name=name, prefix=prefix)


def unavailable(prefix):
    """Why `prefix` cannot run a program here, or None."""
    try:
        done = subprocess.run([*prefix, "true"], capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as error:
        return str(error)
    return None if done.returncode == 0 else done.stderr.decode(errors="replace").strip()


# The launcher ends the app it started when it ends itself. A sandbox makes a user namespace too, where the
# user is root and its processes' ids read as the user's own: that one runs without privileges.
IN_A_PID_NAMESPACE = {
    "a pid namespace": ["unshare", "-p", "-f", "--kill-child"],
    "a pid namespace with its own /proc": ["unshare", "-p", "-f", "--kill-child", "--mount-proc"],
    "a sandbox's user and pid namespaces": ["unshare", "-r", "-p", "-f", "--kill-child", "--mount-proc"],
}


class LinksAcrossPidNamespaces(AppTestCase):
    """A process in another pid namespace reads as process 0 to the other side of a socket: the launch still
    recognises the running copy and hands its links over, whichever of the two runs in the namespace."""
    tray = False

    def skip_unless_available(self, prefix):
        why = unavailable(prefix)
        if why:
            self.skipTest(f"{' '.join(prefix)} cannot run here: {why}")

    def test_a_launch_in_a_pid_namespace_hands_its_links_to_the_running_copy(self):
        self.app.onboard()
        first = self.app.start()
        self.assertTrue(wait_until(lambda: socket_in(self.app.runtime), 30), App.log(first))
        for n, (where, prefix) in enumerate(IN_A_PID_NAMESPACE.items()):
            with self.subTest(where):
                self.skip_unless_available(prefix)
                link = f"wrenlings://add/sandboxed-{n}"
                launch = start_in(self.app, prefix, link, name="sandboxed")
                self.assertEqual(launch.wait(60), 0, App.log(launch))
                self.assertTrue(self.app.wait_log(first, f"link: {link}\n", 30), App.log(first))
        self.assertEqual(self.quit(first), 0)

    def test_a_running_copy_in_a_pid_namespace_is_handed_the_links(self):
        for n, (where, prefix) in enumerate(IN_A_PID_NAMESPACE.items()):
            with self.subTest(where):
                self.skip_unless_available(prefix)
                app = App(self.desktop, test_app.BINARY)
                try:
                    app.onboard()
                    first = start_in(app, prefix, name="sandboxed")
                    self.assertTrue(wait_until(lambda: socket_in(app.runtime), 30), App.log(first))
                    link = f"wrenlings://add/from-outside-{n}"
                    launch = app.start(link, name="sender")
                    self.assertEqual(launch.wait(60), 0, App.log(launch))
                    self.assertTrue(app.wait_log(first, f"link: {link}\n", 30), App.log(first))
                    # The copy is the launcher's child; a signal from here reaches it as it would from a session.
                    children = []
                    for task in os.listdir(f"/proc/{first.pid}/task"):
                        with open(f"/proc/{first.pid}/task/{task}/children") as f:
                            children += [int(c) for c in f.read().split()]
                    self.assertEqual(len(children), 1, children)
                    os.kill(children[0], signal.SIGTERM)
                    self.assertEqual(first.wait(30), 0, App.log(first))
                finally:
                    app.cleanup()


def free_display_number():
    """A display number no X server on this machine uses (nor has left a lock for)."""
    for number in random.sample(range(400, 900), 500):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            return number
    raise RuntimeError("no free display number")


class LinksWhileTheDisplayIsAwaited(AppTestCase):
    """A copy that waits for the X server its Wayland compositor starts (as at login) answers a later launch
    at once, holds its links, and opens them once, when it runs."""
    tray = False

    def setUp(self):
        super().setUp()
        self.servers = []
        # A Wayland compositor that answers, without an X server: the copy waits for XWayland.
        self.servers.append(subprocess.Popen(
            ["weston", "-B", "headless-backend.so", "-S", "wayland-links", "--idle-time=0"],
            env=dict(self.app.env, XDG_RUNTIME_DIR=self.app.runtime), stdout=subprocess.DEVNULL,
            stderr=subprocess.STDOUT))
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(self.app.runtime, "wayland-links")), 30),
                        "weston did not start")
        self.number = free_display_number()
        self.app.env.update({"WAYLAND_DISPLAY": "wayland-links", "DISPLAY": f":{self.number}"})

    def tearDown(self):
        super().tearDown()
        for server in reversed(self.servers):
            stop(server)

    def test_a_launch_while_the_copy_waits_for_its_display_is_answered_and_its_link_opened_once(self):
        self.app.onboard()
        first = self.app.start()
        self.assertTrue(self.app.wait_log(first, f"waiting for the X server at :{self.number}", 30), App.log(first))
        link = "wrenlings://add/early-bird"
        later = self.app.start(link, name="sender")
        # Answered while the copy still waits, within the launch's wait for an answer.
        self.assertEqual(later.wait(30), 0, App.log(later))
        self.assertNotIn(NOT_HANDED, App.log(later))
        # The X server comes: the copy runs and opens the link it held.
        self.servers.append(subprocess.Popen(
            ["Xvfb", f":{self.number}", "-nolisten", "tcp", "-screen", "0", "1280x800x24"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.assertTrue(self.app.wait_log(first, f"link: {link}\n", 60), App.log(first))
        # Once: a link handed over after it (the sentinel) is opened, and the first is not opened again.
        sentinel = "wrenlings://add/after-the-display"
        self.assertEqual(self.app.start(sentinel, name="sender").wait(30), 0)
        self.assertTrue(self.app.wait_log(first, f"link: {sentinel}\n", 30), App.log(first))
        self.assertEqual(App.log(first).count(f"link: {link}\n"), 1, App.log(first))
        self.assertEqual(self.quit(first), 0)


if __name__ == "__main__":
    main()
