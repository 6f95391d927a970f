"""A private X desktop for end-to-end tests: Xvfb, a window manager, a tray, and the real app.

Everything started here is stopped by its pid; every wait is bounded.
"""

import argparse
import json
import os
import pwd
import shutil
import signal
import stat
import sys
import subprocess
import tempfile
import time


def wait_until(predicate, timeout=10.0, interval=0.05):
    """Polls `predicate` until it answers something true or `timeout` seconds pass."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


X11_SOCKETS = "/tmp/.X11-unix"
WM_STARTED = "_WRENLINGS_E2E_WM_STARTED"  # set on the root window by the window manager's start command


def prepare_x11_socket_folder():
    """Makes the X socket folder what systemd-tmpfiles and an X server run by root make it: root's, 1777.
    Whoever creates it first otherwise owns it (a wlroots compositor of another user makes it its own and
    0755), and then no XWayland of another user can put its socket there. "" when it is so; else why not."""
    mask = os.umask(0)
    try:
        os.mkdir(X11_SOCKETS, 0o1777)
    except FileExistsError:
        pass
    finally:
        os.umask(mask)
    info = os.lstat(X11_SOCKETS)
    if info.st_uid == 0 and stat.S_IMODE(info.st_mode) == 0o1777:
        return ""
    if os.geteuid() == 0:
        try:
            os.chown(X11_SOCKETS, 0, 0)
            os.chmod(X11_SOCKETS, 0o1777)
            return ""
        except OSError:
            pass
    return (f"{X11_SOCKETS} belongs to uid {info.st_uid} with mode {stat.S_IMODE(info.st_mode):o}, not to root "
            "with 1777: the X servers of other users cannot make their sockets there")


def display_looks_taken(number):
    return os.path.exists(f"{X11_SOCKETS}/X{number}") or os.path.exists(f"/tmp/.X{number}-lock")


def free_displays(start=100):
    """Display numbers free when looked at, for the tests' own X servers and stand-ins: from `start` (above the
    0 to 32 that XWayland under wlroots takes and where desktops start) at a point of this process's own."""
    first = start + os.getpid() % 1000
    return (n for n in range(first, first + 2000) if not display_looks_taken(n))


def log_tail(path, lines=150):
    try:
        with open(path, errors="replace") as f:
            kept = f.read().splitlines()[-lines:]
    except OSError:
        kept = []
    return "".join(f"  | {line}\n" for line in kept) or "  (empty)\n"


def stop(process, timeout=5.0):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout)


def screenshots_argument():
    """The folder given as --screenshots DIR (absolute), taken off the command line; None without one."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--screenshots")
    args, rest = parser.parse_known_args()
    sys.argv = [sys.argv[0], *rest]
    return os.path.abspath(args.screenshots) if args.screenshots else None


class SessionBus:
    """A private session bus in a process group of its own, so that everything it activates goes with it; open to
    the test's own account and to `other_users` (a compositor run under an account of its own), to no other."""

    def __init__(self, other_users=()):
        self.config = None
        options = ["--session"]
        if other_users:
            users = "".join(f'<allow user="{name}"/>' for name in (pwd.getpwuid(os.geteuid()).pw_name, *other_users))
            self.config = tempfile.NamedTemporaryFile("w", prefix="wrenlings-bus-", suffix=".conf")
            self.config.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" '
                              '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                              "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                              f"<auth>EXTERNAL</auth><policy context=\"default\">{users}"
                              "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                              "<allow own=\"*\"/></policy></busconfig>\n")
            self.config.flush()
            options = ["--config-file=" + self.config.name]
        self.process = subprocess.Popen(["dbus-daemon", *options, "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                        start_new_session=True)
        self.address = self.process.stdout.readline().strip()

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(5)
        self.process.stdout.close()
        if self.config:
            self.config.close()


class Desktop:
    """Xvfb with openbox and, optionally, a tray (trayer) and a compositor. A panel (`panel` pixels high, at the
    bottom of the screen, holding the tray) makes the work area smaller, as a desktop's task bar does."""

    def __init__(self, tray=True, compositor=False, size="1280x800", scale=None, panel=None):
        self.processes = []
        self.display = None
        self.tray = tray or bool(panel)
        self.compositor = compositor
        self.size = size
        self.scale = scale
        self.panel = panel

    def __enter__(self):
        problem = prepare_x11_socket_folder()
        log = tempfile.NamedTemporaryFile(prefix="wrenlings-xvfb-", suffix=".log")
        # Another server may take a number between the look and the start: the start then fails (the number
        # is named, so Xvfb honours its lock and its socket) and the next one is tried.
        for number, _ in zip(free_displays(), range(20)):
            if self._start_xvfb(number, log):
                break
        else:
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb did not start" + (f"; {problem}" if problem else "") + "\nIts log:\n" +
                               log_tail(log.name))
        log.close()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("QT_QPA_PLATFORM", None)
        # Openbox names itself on the root window as soon as it takes the screen, before it reads its settings
        # and theme; a window mapped in between is read into openbox's own queue, which its main loop does not
        # look at until another event comes, so the window can stay unmanaged for good. Nothing is started on
        # the desktop before openbox runs its start command, after which it handles every window at once.
        started = f"xprop -root -f {WM_STARTED} 8s -set {WM_STARTED} 1"
        wm = self._start(["openbox", "--sm-disable", "--startup", started])
        if not wait_until(self._wm_started, 30):
            self.__exit__(None, None, None)
            state = "runs" if wm.poll() is None else f"ended with {wm.returncode}"
            raise RuntimeError(f"openbox did not finish its start within 30 s; it {state}")
        if self.compositor:
            self._start(["xcompmgr"])
        if self.panel:
            height = self.size.split("x")[1]
            self._start(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "percent", "--width", "100",
                         "--height", str(self.panel), "--SetDockType", "true", "--SetPartialStrut", "true",
                         "--transparent", "false"])
            wait_until(lambda: self.work_area()[3] == int(height) - self.panel, 10)
        elif self.tray:
            self._start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                         "--height", "24", "--SetDockType", "true", "--transparent", "false"])
            wait_until(lambda: self._tray_owner(), 10)
        return self

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            stop(process)
        self.processes = []

    def _start_xvfb(self, number, log):
        """Starts Xvfb on display `number`; whether it runs there."""
        log.write(f"-- Xvfb :{number}\n".encode())
        log.flush()
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", f":{number}", "-displayfd", str(write_fd), "-screen", "0", self.size + "x24", "-nolisten",
             "tcp", "+extension", "XInputExtension", "+extension", "MIT-SCREEN-SAVER", "-noreset"],
            pass_fds=(write_fd,), stdout=log, stderr=log)
        os.close(write_fd)
        written = b""
        deadline = time.monotonic() + 30
        while not written.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            written += chunk
        os.close(read_fd)
        if not written.strip():
            stop(xvfb)
            return False
        self.processes.append(xvfb)
        self.display = ":" + written.decode().strip()
        return True

    def _start(self, argv):
        process = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def _wm_started(self):
        return "=" in self.run(["xprop", "-root", WM_STARTED], check=False)

    def _tray_owner(self):
        out = self.run(["xprop", "-root", "_NET_SYSTEM_TRAY_S0"], check=False)
        return out  # trayer owns the selection; xprop cannot read selections, so only wait a moment

    def run(self, argv, check=True, timeout=10):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv} failed: {result.stderr}")
        return result.stdout

    def focus(self):
        """The window that has the keyboard, or None."""
        out = self.run(["xdotool", "getwindowfocus"], check=False).strip()
        return int(out) if out.isdigit() else None

    def keys(self, *names, delay=120):
        """Types keys one by one, `delay` ms apart, as a person would."""
        self.run(["xdotool", "key", "--delay", str(delay), *names])

    def windows(self, name=None, cls=None):
        argv = ["xdotool", "search", "--onlyvisible"]
        if name is not None:
            argv += ["--name", name]
        elif cls is not None:
            argv += ["--class", cls]
        else:
            argv += ["--name", ""]
        out = self.run(argv, check=False)
        return [int(w) for w in out.split()]

    def geometry(self, window):
        """A window's place and size on screen: {"X", "Y", "WIDTH", "HEIGHT", ...}; empty once it is gone."""
        out = self.run(["xdotool", "getwindowgeometry", "--shell", str(window)], check=False)
        return {k: int(v) for k, v in (line.split("=", 1) for line in out.split() if "=" in line)}

    def work_area(self):
        """The window manager's work area: (x, y, width, height)."""
        out = self.run(["xprop", "-root", "_NET_WORKAREA"], check=False)
        return tuple(int(v) for v in out.split("=")[1].split(",")[:4]) if "=" in out else (0, 0, 0, 0)

    def inner(self, window):
        """The window without its frame on screen: (x, y, width, height)."""
        # xwininfo, as xdotool counts a reparented window's offset in its frame twice.
        info = {}
        for line in self.run(["xwininfo", "-id", str(window)], check=False).splitlines():
            key, _, value = line.strip().partition(":")
            info[key] = value.strip()
        return tuple(int(info[key]) for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

    def frame(self, window):
        """The window with its window manager's frame on screen: (x, y, width, height)."""
        x, y, width, height = self.inner(window)
        out = self.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], check=False)
        left, right, top, bottom = [int(v) for v in out.split("=")[1].split(",")] if "=" in out else [0] * 4
        return x - left, y - top, width + left + right, height + top + bottom

    def inside_work_area(self, window):
        (x, y, w, h), (ax, ay, aw, ah) = self.frame(window), self.work_area()
        return ax <= x and ay <= y and x + w <= ax + aw and y + h <= ay + ah

    def screenshot(self, path):
        self.run(["import", "-window", "root", path], timeout=30)

    def holds_still(self, window, timeout=15):
        """Whether the window's picture comes to hold still: two looks in a row draw the same."""
        looks = []

        def still():
            shot = subprocess.run(["import", "-window", str(window), "-depth", "8", "rgb:-"], env=self.env,
                                  capture_output=True, timeout=30).stdout
            looks.append(shot)
            return len(looks) > 1 and looks[-1] == looks[-2] and bool(shot)
        return wait_until(still, timeout, interval=0.3)


class App:
    """The real application with a private data folder, config folder and runtime folder."""

    def __init__(self, desktop, binary, home=None, extra_env=None):
        self.desktop = desktop
        self.binary = binary
        self.root = tempfile.mkdtemp(prefix="wrenlings-e2e-")
        self.home = home or os.path.join(self.root, "data")
        self.config = os.path.join(self.root, "config")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(self.config, mode=0o700)
        os.makedirs(self.runtime, mode=0o700)
        # Tests never ask the real update host: the daily check is off in their preferences.
        os.makedirs(os.path.join(self.config, "Wrenlings"), mode=0o700)
        with open(os.path.join(self.config, "Wrenlings", "defaults.json"), "w") as f:
            json.dump({"updatesAutomatic": False}, f)
        env = dict(desktop.env if desktop else os.environ)
        env.update({
            "WRENLINGS_HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_RUNTIME_DIR": self.runtime,
            "HOME": self.root,
            "WRENLINGS_CATALOG_URL": "http://127.0.0.1:9/",
        })
        env.pop("WRENLINGS_SELFTEST", None)
        if extra_env:
            env.update(extra_env)
        self.env = env
        self.processes = []

    def cleanup(self):
        for p in self.processes:
            stop(p)
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, *args, name="app", prefix=()):
        """The app, behind `prefix` where a launcher starts it (`unshare ...`, or `sh -c` that execs it)."""
        log = open(os.path.join(self.root, f"{name}-{len(self.processes)}.log"), "w")
        process = subprocess.Popen([*prefix, self.binary, *args], env=self.env, stdout=log,
                                   stderr=subprocess.STDOUT)
        process.log_path = log.name
        log.close()
        self.processes.append(process)
        return process

    @staticmethod
    def log(process):
        with open(process.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_log(self, process, text, timeout=20):
        return wait_until(lambda: text in self.log(process), timeout)

    def file(self, name):
        return os.path.join(self.home, name)

    def write_json(self, name, value):
        os.makedirs(self.home, mode=0o700, exist_ok=True)
        with open(self.file(name), "w") as f:
            json.dump(value, f)

    def read_json(self, name):
        with open(self.file(name)) as f:
            return json.load(f)

    def onboard(self, crew=None, settings=None):
        """Writes the files of a user who finished setup."""
        self.write_json("settings.json", settings or {"onboarded": True, "startAtLogin": False})
        self.write_json("crew.json", crew or {
            "order": ["water", "posture"],
            "members": {"water": "melo", "posture": "sir-pounce"},
            "host": "melo"})


class CatalogSite:
    """A signed online catalog of packs derived from the built-in ones, served on 127.0.0.1 by the
    project's test server. `packs` maps a catalog id to (built-in pack folder name, display name)."""

    def __init__(self, build_dir, packs):
        self.build_dir = build_dir
        self.packs = packs
        self.root = tempfile.mkdtemp(prefix="wrenlings-e2e-site-")
        self.server = None
        self.url = None

    def __enter__(self):
        source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        tool = os.path.join(self.build_dir, "bin", "wrenlings-catalog-tool")
        key = os.path.join(self.build_dir, "testkeys", "catalog.key")
        catalog = os.path.join(self.root, "catalog")
        for pack_id, (folder, name) in self.packs.items():
            subprocess.run([tool, "derive", "--from", os.path.join(source, "resources", "Packs", folder),
                            "--id", pack_id, "--version", "1.0.0", "--name", name,
                            "--out", os.path.join(catalog, "packs", pack_id, "1.0.0")],
                           check=True, capture_output=True, timeout=60)
        index = os.path.join(catalog, "index.json")
        subprocess.run([tool, "index", "--packs", os.path.join(catalog, "packs"), "--out", index,
                        "--generated", "2026-06-01T09:30:00Z"], check=True, capture_output=True, timeout=60)
        subprocess.run([tool, "sign", "--key", key, "--in", index, "--out", index + ".sig"],
                       check=True, capture_output=True, timeout=60)
        self.access = os.path.join(self.root, "access.log")
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(source, "tools", "test-server", "wrenlings-test-server"),
             "--root", self.root, "--log", self.access, "--idle-exit", "600"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        port = self.server.stdout.readline().strip()
        if not port.isdigit():
            self.__exit__(None, None, None)
            raise RuntimeError("the test server did not start")
        self.url = f"http://127.0.0.1:{port}/catalog/"
        return self

    def __exit__(self, *exc):
        stop(self.server)
        if self.server is not None:
            self.server.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def requests(self):
        try:
            with open(self.access) as f:
                return f.read().splitlines()
        except OSError:
            return []
