#!/usr/bin/env python3
"""End-to-end tests of log lines whose way out does not take them: a journal that does not read, a
pseudo-terminal's controlling side as standard error, and a terminal nobody reads that the app cannot open
again. The app keeps taking later launches' links, later launches are not held up, and a quit saves.

    tests/e2e/test_logs.py --binary build/bin/wrenlings [TestClass ...]
"""

import os
import shlex
import socket
import subprocess
import sys
import tempfile
import tty
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_app  # noqa: E402
from desktop import wait_until  # noqa: E402
from test_streams import JOURNAL, LONG_LINKS, HandOverTestCase  # noqa: E402


def in_namespace(script, argv):
    """`argv` run in a mount namespace of its own, prepared by the shell `script`."""
    private = ["unshare", "--mount"] if os.getuid() == 0 else ["unshare", "--user", "--map-current-user",
                                                                "--mount"]
    return [*private, "sh", "-c", script + ' && exec "$@"', "sh", *argv]


class LogsAppTestCase(HandOverTestCase):
    # Shell commands that make the namespace each launch runs in; None: no namespace.
    namespace = None

    def argv(self, links):
        argv = super().argv(links)
        return in_namespace(self.namespace, argv) if self.namespace else argv

    def hand_overs_are_answered(self, stderr, first):
        for n in range(12):
            self.assertEqual(self.hand_over(stderr, "wrenlings://add/melo"), 0, f"hand-over {n}")
            self.assertEqual(self.hand_over(stderr, *LONG_LINKS), 0, f"long hand-over {n}")
        self.assertIsNone(first.poll(), f"the app ended with {first.returncode}")


class JournalThatDoesNotRead(LogsAppTestCase):
    """A journal whose socket is there but that reads nothing: its queue fills and a sender waits."""

    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="wrenlings-journal-")
        os.mkdir(os.path.join(self.folder, "journal"))
        self.journal = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.journal.bind(os.path.join(self.folder, "journal", "socket"))
        self.journal.settimeout(30)
        folder = shlex.quote(self.folder)
        # Seen where the app looks for it, in each launch's namespace.
        self.namespace = (f"{{ [ -d /run/systemd ] || {{ mount -t tmpfs none /run && mkdir /run/systemd; }}; }}"
                          f" && mount --bind {folder} /run/systemd")

    def tearDown(self):
        self.journal.close()
        subprocess.run(["rm", "-rf", self.folder], check=False)
        super().tearDown()

    def test_hand_overs_later_launches_and_the_quit_are_not_held_up(self):
        self.app.onboard()
        first = self.start(subprocess.DEVNULL)
        self.assertTrue(self.started(first))
        # The app writes to this journal: its first entry is waiting there.
        entry = self.journal.recv(65536, socket.MSG_PEEK)
        self.assertIn(b"SYSLOG_IDENTIFIER=wrenlings\n", entry)
        self.hand_overs_are_answered(subprocess.DEVNULL, first)
        self.assert_quits_with_state_saved(first)


def pseudo_terminal(raw):
    """A pseudo-terminal's two sides; raw: the terminal side reads what comes in as it came, else it is set
    as a terminal is for a shell (lines are processed on the way out)."""
    controller, terminal = os.openpty()
    if raw:
        tty.setraw(terminal)
    return controller, terminal


def read_until(fd, text, timeout=20):
    said = b""

    def arrived():
        nonlocal said
        os.set_blocking(fd, False)
        try:
            while chunk := os.read(fd, 65536):
                said += chunk
        except BlockingIOError:
            pass
        return text in said
    wait_until(arrived, timeout)
    return said


@unittest.skipIf(os.path.exists(JOURNAL), "the journal takes the app's lines here")
class PseudoTerminalControllingSide(LogsAppTestCase):
    """Standard error on a pseudo-terminal's controlling side, as a terminal emulator or an expect script
    would hand it; the launcher reads the other side."""

    def controlling_sides(self, pid):
        found = []
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except FileNotFoundError:
                continue
            if target == "/dev/ptmx" or target.startswith("/dev/pts/"):
                found.append(target)
        return found

    def test_lines_reach_the_launcher_and_no_spare_terminal_is_held(self):
        controller, terminal = pseudo_terminal(raw=True)
        try:
            misuse = self.start(controller, "--no-such-option")
            self.assertEqual(misuse.wait(30), 2)
            self.assertIn(b"--no-such-option", read_until(terminal, b"--no-such-option"))
            self.app.onboard()
            first = self.start(controller)
            self.assertTrue(self.started(first))
            self.assertEqual(self.hand_over(subprocess.DEVNULL, "http://example.org/"), 0)
            self.assertIn(b"wrenlings[app]", read_until(terminal, b"example.org"))
            self.assertEqual(self.controlling_sides(first.pid), ["/dev/ptmx"])
            self.assert_quits_with_state_saved(first)
        finally:
            os.close(controller)
            os.close(terminal)


@unittest.skipIf(os.path.exists(JOURNAL), "the journal takes the app's lines here")
class TerminalThatCannotBeOpenedAgain(LogsAppTestCase):
    """Standard error on a terminal nobody reads, where /proc/self/fd/2 cannot be opened (the app runs as
    another user on the launcher's terminal, or /proc is not there): its descriptors are hidden."""

    namespace = "mount -t tmpfs -o ro,size=4k none /proc/$$/fd"

    def test_hand_overs_later_launches_and_the_quit_are_not_held_up(self):
        controller, terminal = pseudo_terminal(raw=False)
        try:
            self.app.onboard()
            first = self.start(terminal)
            self.assertTrue(self.started(first))
            self.hand_overs_are_answered(terminal, first)
            self.assert_quits_with_state_saved(first)
        finally:
            os.close(controller)
            os.close(terminal)


if __name__ == "__main__":
    test_app.main()
