#!/usr/bin/env python3
"""Memory of the app while bus clients call its exported tray menu and leave before their answer.

Starts the app under Xvfb on a private session bus beside a stand-in tray (tests/e2e/holding_tray.py), then
runs --callers `dbus-send` calls (without waiting for a reply, so each caller leaves before it is answered), half
of them asking for the layout and half opening the menu, --jobs at a time. Prints the app's resident memory
after every --each callers, and how many menu signals one change of the menu then sends (one per tray the app
keeps a record of).

Given --app twice (a build before a change and one after it), each is measured in turn.

    bench/tray/callers.py --app build/bin/wrenlings
    bench/tray/callers.py --app before/wrenlings --app build/bin/wrenlings
"""

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "..", "tests", "e2e")
sys.path.insert(0, E2E)
sys.path.insert(0, os.path.join(HERE, "..", "instance"))
from desktop import App, Desktop, SessionBus, stop, wait_until  # noqa: E402
from flood import rss_mib  # noqa: E402


def measure(binary, args):
    with Desktop(tray=False) as desktop:
        bus = SessionBus()
        env = dict(desktop.env, DBUS_SESSION_BUS_ADDRESS=bus.address)
        tray = subprocess.Popen(["/usr/bin/python3", os.path.join(E2E, "holding_tray.py")], env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        app = App(desktop, os.path.abspath(binary), extra_env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
        try:
            assert json.loads(tray.stdout.readline()) == "ready"
            app.onboard()
            process = app.start()

            def ask(command):
                tray.stdin.write(command + "\n")
                tray.stdin.flush()
                return json.loads(tray.stdout.readline())

            def labels(tree):
                found = {}
                for item in tree or []:
                    found[item["label"]] = item["id"]
                    found.update(labels(item["children"]))
                return found

            if not wait_until(lambda: "Quit Wrenlings" in labels(ask("held")), 30):
                raise RuntimeError("the tray never held the menu\n" + App.log(process))
            owner = ask("service")
            time.sleep(1)
            print(f"{binary}: {rss_mib(process.pid):.1f} MiB before")
            calls = [["GetLayout", "int32:0", "int32:-1", "array:string:"], ["AboutToShow", "int32:0"]]
            done = 0
            while done < args.callers:
                batch = min(args.each, args.callers - done)
                running = []
                for i in range(batch):
                    method, *arguments = calls[(done + i) % 2]
                    running.append(subprocess.Popen(
                        ["dbus-send", "--session", "--type=method_call", f"--dest={owner}", "/MenuBar",
                         f"com.canonical.dbusmenu.{method}", *arguments], env=env))
                    if len(running) >= args.jobs:
                        running.pop(0).wait()
                for p in running:
                    p.wait()
                done += batch
                time.sleep(0.5)
                print(f"  {done:6d} callers: {rss_mib(process.pid):.1f} MiB")
            # One change of the menu: a pause chosen, as the stand-in tray clicks it.
            monitor = subprocess.Popen(["dbus-monitor", "--address", bus.address,
                                        "type='signal',interface='com.canonical.dbusmenu'"],
                                       stdout=subprocess.PIPE, text=True, env=env)
            time.sleep(1)
            ask(f"click {labels(ask('held'))['For 1 hour']}")
            time.sleep(2)
            stop(monitor)
            told = [line for line in monitor.stdout.read().splitlines() if line.startswith("signal")]
            print(f"  one change then sends {len(told)} menu signals; {rss_mib(process.pid):.1f} MiB after")
        finally:
            tray.stdin.close()
            stop(tray)
            app.cleanup()
            bus.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", action="append", required=True)
    parser.add_argument("--callers", type=int, default=10000)
    parser.add_argument("--each", type=int, default=1000)
    parser.add_argument("--jobs", type=int, default=8)
    args = parser.parse_args()
    for binary in args.app:
        measure(binary, args)


if __name__ == "__main__":
    main()
