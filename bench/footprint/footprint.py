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


def sample(pid):
    with open(f"/proc/{pid}/status") as f:
        status = dict(line.split(":", 1) for line in f if ":" in line)
    rss_kib = int(status["VmRSS"].split()[0])
    switches = 0
    for task in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(task) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except FileNotFoundError:
            pass
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    threads = len(glob.glob(f"/proc/{pid}/task/*"))
    return rss_kib, switches, cpu, threads


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=10)
    args = parser.parse_args()

    with Desktop(tray=True) as desktop:
        app = App(desktop, os.path.abspath(args.app))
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
            for name, p in (("wrenlings", proc), ("bare Qt", bare)):
                rss, switches, cpu, threads = sample(p.pid)
                _, switches0, cpu0, _ = first[name]
                minutes = args.seconds / 60
                rows[name] = (rss / 1024, (cpu - cpu0), (switches - switches0) / minutes, threads)
            print(f"{'program':<10} {'RSS MiB':>8} {'CPU s':>7} {'switches/min':>13} {'threads':>8}")
            for name, (rss, cpu, rate, threads) in rows.items():
                print(f"{name:<10} {rss:8.1f} {cpu:7.2f} {rate:13.1f} {threads:8d}")
            ratio = rows["wrenlings"][0] / rows["bare Qt"][0]
            print(f"RSS ratio: {ratio:.2f}")
        finally:
            app.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
