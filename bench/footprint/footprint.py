#!/usr/bin/env python3
"""Idle footprint of Wrenlings against a bare Qt program doing the same at rest.

Runs the onboarded app and wrenlings-bare-island side by side under one private Xvfb with openbox and a
tray, lets both settle, then watches them for --seconds with the pointer still and prints, for each:
resident memory, CPU seconds and context switches per minute (all threads).

    bench/footprint/footprint.py --app build/bin/wrenlings --bare build/bench/wrenlings-bare-island
"""

import argparse
import glob
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from desktop import App, Desktop, wait_until  # noqa: E402


def thread_switches(pid):
    """Context switches so far of each live thread: {tid: (name, count)}."""
    found = {}
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(f"{task}/comm") as f:
                name = f.read().strip()
            count = 0
            with open(f"{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        count += int(line.split()[1])
            found[os.path.basename(task)] = (name, count)
        except FileNotFoundError:
            pass
    return found


def sample(pid):
    with open(f"/proc/{pid}/status") as f:
        status = dict(line.split(":", 1) for line in f if ":" in line)
    rss_kib = int(status["VmRSS"].split()[0])
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    return rss_kib, thread_switches(pid), cpu


def switches_between(first, second):
    """Switches of the threads alive at the end; a thread that started meanwhile counts whole. Threads that
    ended during the window are not seen (their last switches are lost)."""
    per_thread = {}
    for tid, (name, count) in second.items():
        delta = count - first.get(tid, (name, 0))[1]
        per_thread[name] = per_thread.get(name, 0) + delta
    return sum(per_thread.values()), per_thread


def start_sound_server(folder):
    """A PulseAudio server like a desktop's, so that the microphone watch runs as it does there."""
    socket = os.path.join(folder, "native")
    env = dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=folder)
    server = subprocess.Popen(
        ["pulseaudio", "--daemonize=no", "-n", "--use-pid-file=no", "--exit-idle-time=-1", "--disable-shm=yes",
         "--load=module-null-sink sink_name=speakers", "--load=module-null-source source_name=mic",
         f"--load=module-native-protocol-unix auth-anonymous=1 socket={socket}"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    probe = dict(os.environ, PULSE_SERVER=f"unix:{socket}")
    ready = wait_until(lambda: os.path.exists(socket) and subprocess.run(
        ["pactl", "info"], env=probe, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0, 10)
    if not ready:
        server.kill()
        server.wait()
        return None, None
    return server, f"unix:{socket}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=10)
    args = parser.parse_args()

    with Desktop(tray=True) as desktop:
        app = App(desktop, os.path.abspath(args.app))
        sound, pulse = start_sound_server(app.runtime)
        if pulse:
            app.env["PULSE_SERVER"] = pulse
            desktop.env["PULSE_SERVER"] = pulse
        else:
            print("no PulseAudio server: the app retries its microphone watch", file=sys.stderr)
        try:
            app.onboard()
            proc = app.start()
            if not wait_until(lambda: os.path.exists(app.file("state.json")), 20):
                print("the app did not start:", App.log(proc), file=sys.stderr)
                return 1
            bare = subprocess.Popen([os.path.abspath(args.bare)], env=desktop.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            app.processes.append(bare)
            time.sleep(args.settle)
            rows = {}
            first = {name: sample(p.pid) for name, p in (("wrenlings", proc), ("bare Qt", bare))}
            time.sleep(args.seconds)
            minutes = args.seconds / 60
            details = {}
            for name, p in (("wrenlings", proc), ("bare Qt", bare)):
                rss, threads, cpu = sample(p.pid)
                _, threads0, cpu0 = first[name]
                total, per_thread = switches_between(threads0, threads)
                rows[name] = (rss / 1024, (cpu - cpu0), total / minutes, len(threads))
                details[name] = per_thread
            print(f"{'program':<10} {'RSS MiB':>8} {'CPU s':>7} {'switches/min':>13} {'threads':>8}")
            for name, (rss, cpu, rate, threads) in rows.items():
                print(f"{name:<10} {rss:8.1f} {cpu:7.2f} {rate:13.1f} {threads:8d}")
            for name, per_thread in details.items():
                busy = ", ".join(f"{t} {n / minutes:.1f}" for t, n in sorted(per_thread.items(), key=lambda x: -x[1]) if n)
                print(f"{name} switches/min by thread: {busy or 'none'}")
            ratio = rows["wrenlings"][0] / rows["bare Qt"][0]
            print(f"RSS ratio: {ratio:.2f}")
        finally:
            app.cleanup()
            if sound:
                sound.kill()
                sound.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
