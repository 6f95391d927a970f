#!/usr/bin/env python3
"""End-to-end tests of standard error that cannot be written: a pipe whose reader has gone, and a pipe that
nobody reads. The app keeps running, takes later launches' links, and quits with its state saved.

    tests/e2e/test_streams.py --binary build/bin/wrenlings [TestClass ...]
"""

import fcntl
import os
import select
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_app  # noqa: E402
from desktop import App, wait_until  # noqa: E402
from test_app import AppTestCase, socket_in  # noqa: E402

# Where the app finds the journal; without it, every log line goes to standard error.
JOURNAL = "/run/systemd/journal/socket"

# A launch whose links the running copy logs at length: each one is "not a wrenlings: link" and is named
# with its host, about 1 KB a line, 100 KB a launch (a pipe holds 64 KiB).
LONG_LINKS = [f"http://{'a' * 1000}{n}.example/" for n in range(100)]


def full(fd):
    """Whether the pipe has no room left for a line, asked at its writing end."""
    room = select.poll()
    room.register(fd, select.POLLOUT)
    return not room.poll(0)


def drain(fd):
    """Everything waiting in the pipe now."""
    os.set_blocking(fd, False)
    text = b""
    try:
        while chunk := os.read(fd, 65536):
            text += chunk
    except BlockingIOError:
        pass
    return text


class HandOverTestCase(AppTestCase):
    """A running copy and later launches that hand it their links, on a standard error of the test's choosing."""
    tray = False

    def argv(self, links):
        """How a launch is started."""
        return [test_app.BINARY, *links]

    def start(self, stderr, *links):
        process = subprocess.Popen(self.argv(links), env=self.app.env, stdout=subprocess.DEVNULL, stderr=stderr)
        self.app.processes.append(process)
        return process

    def hand_over(self, stderr, *links):
        later = self.start(stderr, *links)
        try:
            return later.wait(30)
        except subprocess.TimeoutExpired:
            return "still waiting after 30 s"

    def started(self, process):
        return wait_until(lambda: process.poll() is not None or (os.path.exists(self.app.file("state.json"))
                                                                  and socket_in(self.app.runtime)), 30)

    def assert_quits_with_state_saved(self, process):
        os.remove(self.app.file("state.json"))
        process.send_signal(signal.SIGTERM)
        try:
            status = process.wait(10)
        except subprocess.TimeoutExpired:
            self.fail("the app did not end on SIGTERM")
        self.assertEqual(status, 0)
        self.assertTrue(os.path.exists(self.app.file("state.json")), "the termination save ran")
        self.app.read_json("state.json")
        self.assertIsNone(socket_in(self.app.runtime), "the socket file was removed")


@unittest.skipIf(os.path.exists(JOURNAL), "the journal takes the app's lines here")
class UnwritableStandardError(HandOverTestCase):
    def test_a_pipe_whose_reader_has_gone(self):
        self.app.onboard()
        reader, writer = os.pipe()
        os.close(reader)
        try:
            first = self.start(writer)
            self.assertTrue(self.started(first))
            self.assertIsNone(first.poll(), "the app ended")
            # Both launches log to the broken pipe: the later one that it hands over, the running copy the link.
            self.assertEqual(self.hand_over(writer, "wrenlings://add/melo"), 0)
            self.assertEqual(self.hand_over(writer, *LONG_LINKS), 0)
            self.assertIsNone(first.poll(), f"the app ended with {first.returncode}")
            self.assert_quits_with_state_saved(first)
        finally:
            os.close(writer)

    def test_a_pipe_that_nobody_reads(self):
        self.app.onboard()
        reader, writer = os.pipe()
        flags = fcntl.fcntl(writer, fcntl.F_GETFL)
        try:
            first = self.start(writer)
            self.assertTrue(self.started(first))
            # Later launches log to the same pipe, as a launcher's would.
            for _ in range(3):
                self.assertEqual(self.hand_over(writer, *LONG_LINKS), 0)
            self.assertTrue(full(writer), "the pipe is full")
            self.assertEqual(self.hand_over(writer, "wrenlings://add/melo"), 0)
            self.assertIsNone(first.poll(), f"the app ended with {first.returncode}")
            # The open file the launcher shares is as it was: never set non-blocking.
            self.assertEqual(fcntl.fcntl(writer, fcntl.F_GETFL), flags)
            # Once the pipe is read, the next line says how many were dropped.
            # The writer may say the count as soon as the pipe has room, so it is looked for from this read on.
            said = drain(reader)
            self.assertEqual(self.hand_over(writer, "wrenlings://add/melo"), 0)

            def dropped_told():
                nonlocal said
                said += drain(reader)
                return b" log lines were dropped" in said
            self.assertTrue(wait_until(dropped_told, 20), said[-2000:])
            self.assert_quits_with_state_saved(first)
        finally:
            os.close(reader)
            os.close(writer)


if __name__ == "__main__":
    test_app.main()
