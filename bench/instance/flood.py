#!/usr/bin/env python3
"""Memory of a copy waiting for its display while a program of the same user floods its socket.

Starts the app under a Wayland compositor (weston, headless) with DISPLAY naming an X server that is not there
yet (as at login, before XWayland), so that it waits for it; opens --connections connections to its socket one
after another, each handing over --links links of --bytes bytes, and prints the copy's resident memory after
every --each connections, with what the connections were answered. Then the X server comes, and the most
memory the copy takes while it runs and opens what it held.

Given --app twice (a build before a change and one after it), each is measured in turn.

    bench/instance/flood.py --app build/bin/wrenlings
    bench/instance/flood.py --app before/wrenlings --app build/bin/wrenlings
    bench/instance/flood.py --app build/bin/wrenlings --bytes 4000   # launches as large as a command line's
"""

import argparse
import collections
import os
import signal
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from desktop import App, free_displays, prepare_x11_socket_folder, stop, wait_until  # noqa: E402


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def frame(message):
    return struct.pack(">I", len(message)) + message


def hand_over(path, links, size):
    """One launch's hand-over, spoken directly: what the copy answered after its greeting."""
    payload = b"".join(frame(b"open wrenlings://add/" + f"{i:04d}".encode() + b"x" * (size - 25))
                       for i in range(links))
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(30)
        client.connect(path)
        client.sendall(payload)
        client.shutdown(socket.SHUT_WR)
        answer = b""
        try:
            while chunk := client.recv(256):
                answer += chunk
        except OSError:
            pass
    messages = []
    while len(answer) >= 4:
        size_ = struct.unpack(">I", answer[:4])[0]
        messages.append(answer[4:4 + size_].decode(errors="replace"))
        answer = answer[4 + size_:]
    return messages[-1] if len(messages) > 1 else "(none)"


def measure(binary, options):
    prepare_x11_socket_folder()
    number = next(free_displays(7300))
    app = App(None, binary)
    xvfb = None
    weston = subprocess.Popen(["weston", "-B", "headless-backend.so", "-S", "wayland-flood", "--idle-time=0"],
                              env=dict(app.env, XDG_RUNTIME_DIR=app.runtime), stdout=subprocess.DEVNULL,
                              stderr=subprocess.STDOUT)
    try:
        if not wait_until(lambda: os.path.exists(os.path.join(app.runtime, "wayland-flood")), 30):
            print("weston did not start")
            return
        app.env.pop("QT_QPA_PLATFORM", None)
        app.env.update({"WAYLAND_DISPLAY": "wayland-flood", "DISPLAY": f":{number}"})
        app.onboard()
        process = app.start()
        found = lambda: [n for n in os.listdir(app.runtime) if n.endswith(".socket")]
        if not wait_until(lambda: found() and "waiting for the X server" in App.log(process), 30):
            print(f"{binary}: the copy did not wait for its display\n{App.log(process)}")
            return
        path = os.path.join(app.runtime, found()[0])
        print(f"{binary}\n  waiting for its display: {rss_mib(process.pid):.0f} MiB")
        answers = collections.Counter()
        started = time.monotonic()
        for i in range(options.connections):
            answers[hand_over(path, options.links, options.bytes)] += 1
            if (i + 1) % options.each == 0:
                print(f"  after {i + 1} connections ({time.monotonic() - started:.1f} s): "
                      f"{rss_mib(process.pid):.0f} MiB; answers so far {dict(answers)}")
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-nolisten", "tcp", "-screen", "0", "1280x800x24"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: "files in " in App.log(process), 60):
            print("  the copy did not run once its display came")
            return
        # The most it takes while it opens what it held.
        peak = 0.0
        until = time.monotonic() + options.settle
        while time.monotonic() < until:
            peak = max(peak, rss_mib(process.pid))
            time.sleep(0.1)
        print(f"  running: at most {peak:.0f} MiB in its first {options.settle} s, "
              f"{rss_mib(process.pid):.0f} MiB then")
        process.send_signal(signal.SIGTERM)
        process.wait(30)
    finally:
        app.cleanup()
        stop(xvfb)
        stop(weston)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", action="append", required=True)
    parser.add_argument("--connections", type=int, default=60)
    parser.add_argument("--links", type=int, default=100)
    parser.add_argument("--bytes", type=int, default=60_000)
    parser.add_argument("--each", type=int, default=10)
    parser.add_argument("--settle", type=int, default=15, help="seconds watched once the copy runs")
    options = parser.parse_args()
    for binary in options.app:
        measure(binary, options)


if __name__ == "__main__":
    main()
