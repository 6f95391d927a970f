#!/usr/bin/env python3
"""Idle footprint of Wrenlings against a bare Qt program doing the same at rest.

Runs the app and wrenlings-bare-island side by side under one private Xvfb with openbox and a tray, lets both
settle, then watches them for --seconds with the pointer still and prints, for each process tree:

- RSS, PSS (resident memory with shared pages split among their users) and anonymous memory, from
  /proc/PID/smaps_rollup;
- heap (the brk heap, malloc's per-thread arenas and other unnamed private mappings), thread stacks and the
  number of malloc arenas, from /proc/PID/smaps;
- threads, CPU seconds and context switches per minute (all threads).

The app runs on an onboarded data folder (settings and a crew, as after setup), on an empty one (the setup
card), or both, each beside its own bare program in its own X session. Its start is timed from the launch to
the first saved `state.json` (onboarded) or to the setup card shown (empty).

Given --app twice (a build before a change and one after it), the two run alternately in the same run, so that
their figures are taken on the same machine under the same load.

    bench/footprint/footprint.py --app build/bin/wrenlings --bare build/bench/wrenlings-bare-island
    bench/footprint/footprint.py ... --data empty --repeat 3 --details
    bench/footprint/footprint.py --app before/wrenlings --app build/bin/wrenlings --bare ... --repeat 3
"""

import argparse
import glob
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from desktop import App, Desktop, wait_until  # noqa: E402

# glibc reserves each secondary malloc arena as a block of this size, aligned to it.
ARENA_RESERVATION = 64 << 20
MAPPING = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ (\d+)\s*(.*)$")


def tree(pid):
    """The process and its descendants."""
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        for children in glob.glob(f"/proc/{current}/task/*/children"):
            try:
                with open(children) as f:
                    queue.extend(int(c) for c in f.read().split())
            except FileNotFoundError:
                pass
    return found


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
            found[f"{pid}/{os.path.basename(task)}"] = (name, count)
        except (FileNotFoundError, ProcessLookupError):
            pass
    return found


def stack_pointers(pid):
    """The stack pointer of each thread that is waiting (most of them, at rest)."""
    pointers = []
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(f"{task}/syscall") as f:
                fields = f.read().split()
        except (FileNotFoundError, PermissionError, ProcessLookupError):
            continue
        if len(fields) >= 3 and fields[0] != "running":
            pointers.append(int(fields[-2], 16))
    return pointers


def mappings(pid):
    """[(start, end, perms, inode, name, {field: kB})] from smaps."""
    found = []
    with open(f"/proc/{pid}/smaps") as f:
        current = None
        for line in f:
            match = MAPPING.match(line)
            if match:
                start, end, perms, inode, name = match.groups()
                current = (int(start, 16), int(end, 16), perms, int(inode), name.strip(), {})
                found.append(current)
            elif current and ":" in line:
                key, value = line.split(":", 1)
                parts = value.split()
                if parts and parts[-1] == "kB":
                    current[5][key] = int(parts[0])
    return found


def classify(pid):
    """Resident kB of the heap and the stacks, the number of malloc arenas, and the largest unnamed
    private mappings by their kind, for --details."""
    maps = mappings(pid)
    pointers = stack_pointers(pid)
    heap = stacks = arenas = 0
    kinds, files = [], {}
    for index, (start, end, perms, inode, name, fields) in enumerate(maps):
        rss = fields.get("Rss", 0)
        previous = maps[index - 1] if index else None
        following = maps[index + 1] if index + 1 < len(maps) else None
        if name == "[heap]":
            heap += rss
            kinds.append(("brk heap", rss))
        elif name == "[stack]" or any(start <= sp < end for sp in pointers):
            stacks += rss
            kinds.append(("stack", rss))
        elif name or inode or perms[:2] != "rw":
            if name and not name.startswith("["):
                files[name] = files.get(name, 0) + rss
            continue
        elif start % ARENA_RESERVATION == 0 and following and following[2].startswith("---") and \
                following[0] == end and following[1] - start <= ARENA_RESERVATION:
            heap += rss
            arenas += 1
            kinds.append(("malloc arena", rss))
        elif previous and previous[1] == start and previous[4] and not previous[4].startswith("["):
            # The zero-filled tail (.bss) of the library mapped just below.
            kinds.append((f"bss {os.path.basename(previous[4])}", rss))
        elif previous and previous[1] == start and previous[2] == "---p" and \
                previous[1] - previous[0] <= (64 << 10):
            # A guard page below: the stack of a thread that was running when sampled.
            stacks += rss
            kinds.append(("stack", rss))
        else:
            heap += rss
            kinds.append(("other unnamed", rss))
    kinds.extend((f"file {os.path.basename(name)}", rss) for name, rss in files.items())
    return heap, stacks, arenas, kinds


def rollup(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        fields = {}
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[-1] == "kB":
                fields[parts[0].rstrip(":")] = int(parts[1])
    return fields


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def sample(pid):
    """Memory, threads and CPU of a process tree."""
    memory = {"rss": 0, "pss": 0, "anon": 0, "heap": 0, "stacks": 0, "arenas": 0}
    switches, cpu, kinds = {}, 0.0, {}
    for member in tree(pid):
        try:
            fields = rollup(member)
            heap, stacks, arenas, member_kinds = classify(member)
            cpu += cpu_seconds(member)
            switches.update(thread_switches(member))
        except (FileNotFoundError, ProcessLookupError):
            continue
        memory["rss"] += fields.get("Rss", 0)
        memory["pss"] += fields.get("Pss", 0)
        memory["anon"] += fields.get("Anonymous", 0)
        memory["heap"] += heap
        memory["stacks"] += stacks
        memory["arenas"] += arenas
        for kind, rss in member_kinds:
            kinds[kind] = kinds.get(kind, 0) + rss
    return memory, switches, cpu, kinds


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


def measure(args, binary, data, extra_env):
    """One run: the app `binary` on `data` ("onboarded" or "empty") beside the bare program. {program: row}."""
    with Desktop(tray=True) as desktop:
        app = App(desktop, os.path.abspath(binary), extra_env=extra_env)
        sound, pulse = start_sound_server(app.runtime)
        if pulse:
            app.env["PULSE_SERVER"] = pulse
            desktop.env["PULSE_SERVER"] = pulse
        else:
            print("no PulseAudio server: the app retries its microphone watch", file=sys.stderr)
        try:
            if data == "onboarded":
                app.onboard()
            launched = time.monotonic()
            proc = app.start()
            started = (lambda: os.path.exists(app.file("state.json"))) if data == "onboarded" else \
                (lambda: "files in " in App.log(proc))
            if not wait_until(started, 20, interval=0.005):
                print("the app did not start:", App.log(proc), file=sys.stderr)
                return None
            start_ms = (time.monotonic() - launched) * 1000
            bare = subprocess.Popen([os.path.abspath(args.bare)], env=desktop.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            app.processes.append(bare)
            time.sleep(args.settle)
            programs = (("wrenlings", proc), ("bare Qt", bare))
            first = {name: sample(p.pid) for name, p in programs}
            time.sleep(args.seconds)
            minutes = args.seconds / 60
            rows = {}
            for name, p in programs:
                memory, switches, cpu, kinds = sample(p.pid)
                _, switches0, cpu0, _ = first[name]
                total, per_thread = switches_between(switches0, switches)
                rows[name] = dict(memory, cpu=cpu - cpu0, switches=total / minutes, threads=len(switches),
                                  per_thread={t: n / minutes for t, n in per_thread.items()}, kinds=kinds,
                                  names=sorted(name for name, _ in switches.values()))
            rows["wrenlings"]["start"] = start_ms
            if proc.poll() is not None:
                print("the app ended during the measurement:", App.log(proc), file=sys.stderr)
                return None
            return rows
        finally:
            app.cleanup()
            if sound:
                sound.kill()
                sound.wait()


def mib(kib):
    return kib / 1024


def report(data, binary, runs, details):
    print(f"\n== {data} data folder, {binary}, {len(runs)} run(s); median, with min-max over runs when repeated")
    columns = (("RSS MiB", "rss", mib), ("PSS MiB", "pss", mib), ("anon MiB", "anon", mib),
               ("heap MiB", "heap", mib), ("stacks MiB", "stacks", mib), ("arenas", "arenas", None),
               ("threads", "threads", None), ("CPU s", "cpu", None), ("switches/min", "switches", None),
               ("start ms", "start", None))
    print(f"{'program':<10} " + " ".join(f"{title:>12}" for title, _, _ in columns))
    for program in ("wrenlings", "bare Qt"):
        cells = []
        for _, key, scale in columns:
            values = sorted((scale or (lambda v: v))(run[program][key]) for run in runs if key in run[program])
            if not values:
                cells.append("-")
                continue
            middle = statistics.median(values)
            cell = f"{middle:.2f}" if key == "cpu" else f"{middle:.1f}" if scale or key == "switches" \
                else f"{middle:.0f}" if key == "start" else f"{middle:g}"
            if len(values) > 1 and values[0] != values[-1]:
                cell += f" ({values[0]:.3g}-{values[-1]:.3g})" if key != "cpu" else ""
            cells.append(cell)
        print(f"{program:<10} " + " ".join(f"{c:>12}" for c in cells))

    def ratio(value):
        values = sorted(value(run["wrenlings"]) / max(value(run["bare Qt"]), 1) for run in runs)
        text = f"{statistics.median(values):.2f}"
        return text + (f" ({values[0]:.2f}-{values[-1]:.2f})" if len(values) > 1 else "")

    print("app / bare: " + ", ".join(
        f"{title} {ratio(value)}" for title, value in (
            ("RSS", lambda r: r["rss"]), ("PSS", lambda r: r["pss"]), ("anon", lambda r: r["anon"]),
            ("heap+stacks", lambda r: r["heap"] + r["stacks"]))))
    for program in ("wrenlings", "bare Qt"):
        per_thread = runs[-1][program]["per_thread"]
        busy = ", ".join(f"{t} {n:.1f}" for t, n in sorted(per_thread.items(), key=lambda x: -x[1]) if n)
        print(f"{program} switches/min by thread (last run): {busy or 'none'}")
    if details:
        for program in ("wrenlings", "bare Qt"):
            print(f"{program} threads by name (last run): {', '.join(runs[-1][program]['names'])}")
            kinds = runs[-1][program]["kinds"]
            grouped = {}
            for kind, rss in kinds.items():
                if not kind.startswith("file "):
                    key = "bss (small)" if kind.startswith("bss ") and rss < 256 else kind
                    grouped[key] = grouped.get(key, 0) + rss
            top = sorted(grouped.items(), key=lambda x: -x[1])[:12]
            print(f"{program} private unnamed memory, resident KiB (last run): " +
                  ", ".join(f"{k} {v}" for k, v in top))
            mapped = sorted(((k[5:], v) for k, v in kinds.items() if k.startswith("file ")), key=lambda x: -x[1])
            print(f"{program} mapped files, resident KiB (last run, {len(mapped)} files, "
                  f"{sum(v for _, v in mapped)} in all): " + ", ".join(f"{k} {v}" for k, v in mapped[:25]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, action="append",
                        help="the app; twice, to compare two builds in one run")
    parser.add_argument("--bare", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=10)
    parser.add_argument("--data", choices=("onboarded", "empty", "both"), default="both")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--details", action="store_true", help="where the unnamed private memory goes")
    parser.add_argument("--app-env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the app only (for trying a setting)")
    args = parser.parse_args()
    extra_env = dict(item.split("=", 1) for item in args.app_env)

    status = 0
    for data in (("onboarded", "empty") if args.data == "both" else (args.data,)):
        runs = {binary: [] for binary in args.app}
        for _ in range(args.repeat):
            for binary in args.app:
                rows = measure(args, binary, data, extra_env)
                if rows is None:
                    status = 1
                    continue
                runs[binary].append(rows)
        for binary in args.app:
            if runs[binary]:
                report(data, binary, runs[binary], args.details)
    return status


if __name__ == "__main__":
    sys.exit(main())
