#!/usr/bin/env python3
"""Peak memory of a launch with an installed pack whose atlas is at the side limit (8192 x 8192).

For each encoding, a pack is installed in a fresh data folder of an onboarded user, either beside the crew
(its atlas is only checked at load) or as the crew's host (its atlas is checked and shown). The app runs under
a private Xvfb with openbox and a tray; once the launch tick has saved the state, the pointer rests on the
island so that the host peeks out (its art is cut then). When the app's CPU time has stood still for two
seconds it is asked to quit, and /usr/bin/time reports its peak resident memory.

    bench/footprint/atlas_memory.py --app build/bin/wrenlings --fixture build/bench/wrenlings-atlas-fixture
    bench/footprint/atlas_memory.py ... --cases jpeg-progressive:check,png:host

The atlases are made in a scratch folder by the fixture tool and removed afterwards.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from desktop import App, Desktop, wait_until  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXTENSIONS = {"png": "png", "png-interlaced": "png", "jpeg": "jpg", "jpeg-progressive": "jpg",
              "webp": "webp", "webp-lossless": "webp"}
DEFAULT_CASES = ("none:check,jpeg-progressive:check,jpeg-progressive:host,png-interlaced:check,"
                 "png:host,webp:host,webp-lossless:host,jpeg:host")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def install(app, folder, atlas, ext):
    """The built-in pack `folder` as a newer installed copy whose atlas is `atlas`."""
    with open(os.path.join(SOURCE, "resources", "Packs", folder, "pack.json")) as f:
        pack = json.load(f)
    pack["version"] = "9.0.0"
    pack["expressions"]["file"] = "atlas." + ext
    target = os.path.join(app.home, "Packs", folder, pack["version"])
    os.makedirs(target, mode=0o700)  # Packs/<id>/<version>, as the catalog installs
    with open(os.path.join(target, "pack.json"), "w") as f:
        json.dump(pack, f)
    shutil.copyfile(atlas, os.path.join(target, "atlas." + ext))


def child_of(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        children = f.read().split()
    return int(children[0]) if children else None


def run(desktop, binary, atlas, kind, role):
    app = App(desktop, "/usr/bin/time")
    try:
        # Melo alone, so that the day's hello at the first tick is Melo's and shows its art.
        app.onboard(crew={"order": ["water"], "members": {"water": "melo"}, "host": "melo"})
        if atlas:
            install(app, "melo" if role == "host" else "bolt", atlas, EXTENSIONS[kind])
        started = time.monotonic()
        process = app.start("-f", "peak-kib %M", binary)
        wait_until(lambda: os.path.exists(app.file("state.json")) or process.poll() is not None, 180)
        pid = child_of(process.pid)
        # The island sits at the top centre; a relative nudge raises the raw motion a real mouse would.
        for _ in range(3):
            desktop.run(["xdotool", "mousemove", "640", "14"])
            desktop.run(["xdotool", "mousemove_relative", "1", "0"])
            time.sleep(0.5)
        # Settled: no CPU time for two seconds.
        last, still_since = -1, time.monotonic()
        while pid and time.monotonic() - started < 120:
            ticks = cpu_ticks(pid)
            if ticks != last:
                last, still_since = ticks, time.monotonic()
            elif time.monotonic() - still_since >= 2:
                break
            time.sleep(0.1)
        settled = still_since - started
        if pid:
            os.kill(pid, signal.SIGTERM)
        process.wait(30)
        log = app.log(process)
        peak = int(re.search(r"peak-kib (\d+)", log).group(1))
        notes = [line.split("Wrenlings: ", 1)[-1] for line in log.splitlines()
                 if "skipped downloaded pack" in line or "could not be read" in line]
        return peak, settled, "; ".join(notes) or "loaded"
    finally:
        app.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--cases", default=DEFAULT_CASES)
    parser.add_argument("--keep", metavar="DIR", help="make the atlases in DIR and keep them for the next run")
    args = parser.parse_args()
    scratch = args.keep or tempfile.mkdtemp(prefix="wrenlings-atlases-")
    try:
        with Desktop() as desktop:
            print("| atlas | role | launch settled | peak memory | pack |")
            print("|---|---|---|---|---|")
            for case in args.cases.split(","):
                kind, role = case.split(":")
                atlas = None
                if kind != "none":
                    atlas = os.path.join(scratch, kind + "." + EXTENSIONS[kind])
                    if not os.path.exists(atlas):
                        subprocess.run([args.fixture, kind, atlas], check=True)
                peak, settled, notes = run(desktop, os.path.abspath(args.app), atlas, kind, role)
                print(f"| {kind} | {role} | {settled:.1f} s | {peak / 1024:.0f} MiB | {notes} |", flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
