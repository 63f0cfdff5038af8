#!/usr/bin/env python3
"""The installable package, tried as an administrator and operators would: build it, check
it, install it with apt, use the installed program from the desktop menu as operators who
are not root, upgrade it, remove it, purge it. Needs root (apt, users) and leaves the
machine as it found it, whatever fails on the way: the package purged, the test users and
their files gone, the account files as they were.

    test_package.py [--keep]        (--keep: keep the work folder with logs and screens)

Exit status 0 passed, 1 failed, 77 skipped (not root).
"""

import argparse
import fcntl
import glob
import grp
import http.client
import json
import os
import pwd
import re
import shlex
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
import traceback

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import (EXIT, MAIN_SIZE, PROTOCOL, SKIP, START, TIMEOUT, DialogUnits, Failure, X, Xvfb,  # noqa: E402
                     _die_with_parent, expected_records, monitor_records, wait_for)
from harness.journal import check_journal, events, read_journal  # noqa: E402

PACKAGE = "vavizodudod"
APP_ID = "org.vavizodudod.vavizodudod"
PROGRAM = "/usr/lib/vavizodudod/VavizodudOd"
SETTINGS = "/var/lib/vavizodudod/VavizodudOd.TOL"
PORTS = "/etc/vavizodudod/ports"
SERVICE = "vavizodudod.service"
SERVICE_USER = "vavizodudod"
SERVICE_LOGS = "/var/log/vavizodudod"
# What systemd-analyze security finds open in the service's sandbox and the bridge needs,
# each for its reason; anything else it finds open is a hole.
SANDBOX_OPENINGS = {
    "RootDirectory=/RootImage=": "the program and its libraries are the host's",
    "SupplementaryGroups=": "dialout, the group of the serial devices and the settings file",
    "PrivateDevices=": "the serial devices",
    "DeviceAllow=": "the serial devices",
    "PrivateUsers=": "the serial devices and the settings file belong to dialout, which it would not map",
    "RestrictAddressFamilies=~AF_(INET|INET6)": "the decoder over TCP, and the web page where WebListen says",
    "PrivateNetwork=": "the decoder over TCP, and the web page where WebListen says",
    "IPAddressDeny=": "the decoder's address is the operator's to choose, and so are the screens that watch",
    "RestrictAddressFamilies=~AF_UNIX": "logind over the system bus, to keep the machine awake",
    "UMask=": "the journal's day files are for the service's group to read",
}
TOOLS = ["vavizodudod-decoder-sim", "vavizodudod-tx-monitor", "vavizodudod-settings"]
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
# Higher than any version the project gives itself, so installing it is an upgrade.
UPGRADE_SUFFIX = "+pkgtest1"
# A run killed before it could clean up leaves this; the next run finishes the job.
STATE_FILE = "/var/tmp/vavizodudod-package-test.state"
# Held for the whole run: a second run on the machine (another checkout's) waits, rather
# than taking the first one's state file for a killed run's and undoing it under it.
LOCK_FILE = "/var/tmp/vavizodudod-package-test.lock"
ACCOUNT_FILES = ["/etc/passwd", "/etc/group", "/etc/shadow", "/etc/gshadow", "/etc/subuid", "/etc/subgid"]

TRANX25 = 4
NETWORK = 0

CHECKS = []


def step(text):
    print("---- %s" % text, flush=True)


def passed(text):
    CHECKS.append(text)
    print("ok   %s" % text, flush=True)


def run(*argv, check=True, user=None, env=None, timeout=600, quiet=False):
    """Runs a command (as `user` when given); returns its output."""
    argv = [str(a) for a in argv]
    kwargs = user.popen_args(env) if user else {"env": env}
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            timeout=timeout, **kwargs)
    out = result.stdout.decode(errors="replace")
    if check and result.returncode != 0:
        raise Failure("%s failed (%d):\n%s" % (" ".join(argv), result.returncode, out))
    if not quiet and out.strip():
        print(out.rstrip(), flush=True)
    return out if check else (result.returncode, out)


def apt_get(*args):
    """Runs apt-get; fails when it would install or remove any package but ours (the
    machine must have the package's dependencies already, and keep them)."""
    # Another apt on the machine (a developer's install) is waited for, not failed on.
    out = run("apt-get", "-o", "DPkg::Lock::Timeout=300", "-o", "Dpkg::Use-Pty=0", "-y", "-q", *args,
               env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    for heading in ("NEW packages will be installed", "packages will be REMOVED"):
        match = re.search(r"^The following %s:\n((?:  .*\n)+)" % heading, out, re.M)
        names = match.group(1).replace("*", "").split() if match else []
        if names and names != [PACKAGE]:
            raise Failure("apt-get %s touched other packages: %s" % (" ".join(args), " ".join(names)))
    return out


def installed_version():
    """The installed version; None when not installed; "(status)" when half there."""
    code, out = run("dpkg-query", "-W", "-f=${db:Status-Abbrev}|${Version}", PACKAGE, check=False, quiet=True)
    status, _, version = out.partition("|")
    status = status.strip()
    if code != 0 or status in ("un", "pn", ""):
        return None
    return version if status == "ii" else "(%s)" % status


def describe(path):
    info = os.lstat(path)
    return "%s:%s %04o links=%d" % (pwd.getpwuid(info.st_uid).pw_name, grp.getgrgid(info.st_gid).gr_name,
                                    stat.S_IMODE(info.st_mode), info.st_nlink)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure("%s is not a PNG file" % path)
    return struct.unpack(">II", head[16:24])


def journal_folder(user):
    """Where the program keeps the journal of a user whose environment names no state folder."""
    return os.path.join(user.home, ".local", "state", "vavizodudod")


class _Lines:
    """A child's output as the journal check reads a monitor's."""

    def __init__(self, proc):
        self.proc = proc

    def lines(self):
        return Children.output(self.proc).splitlines()


class User:
    """A throwaway operator account: no password, no login shell, a home of its own."""

    def __init__(self, name, home, groups):
        self.name = name
        self.home = home
        run("useradd", "--system", "--user-group", "--no-create-home", "--home-dir", home,
            "--shell", "/usr/sbin/nologin", *(["--groups", ",".join(groups)] if groups else []), name)
        entry = pwd.getpwnam(name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        self.groups = [grp.getgrnam(g).gr_gid for g in groups]
        os.makedirs(home, mode=0o755)
        os.chown(home, self.uid, self.gid)
        self.runtime_dir = os.path.join(home, ".runtime")
        os.makedirs(self.runtime_dir, mode=0o700)
        os.chown(self.runtime_dir, self.uid, self.gid)

    def env(self, **extra):
        env = {"HOME": self.home, "USER": self.name, "LOGNAME": self.name, "SHELL": "/bin/sh",
               "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8", "XDG_RUNTIME_DIR": self.runtime_dir}
        env.update(extra)
        return env

    def popen_args(self, env=None):
        return {"user": self.uid, "group": self.gid, "extra_groups": self.groups, "cwd": self.home,
                "env": env if env is not None else self.env()}


class ServiceAccount:
    """The service's own system user, made by the package, with the unit's groups and
    environment; it has no home, so it starts in / as systemd starts it."""

    def __init__(self, name, groups, env, umask=0o022):
        self.name = name
        entry = pwd.getpwnam(name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        self.groups = [grp.getgrnam(g).gr_gid for g in groups]
        self._env = env
        self.umask = umask

    def popen_args(self, env=None):
        return {"user": self.uid, "group": self.gid, "extra_groups": self.groups, "cwd": "/",
                "env": env if env is not None else self._env, "umask": self.umask}


class Children:
    """Everything the test starts as an operator, stopped by process id at the end."""

    def __init__(self, folder):
        self.folder = folder
        self.procs = []

    def spawn(self, name, argv, user, env=None):
        log_path = os.path.join(self.folder, "%s.%d.log" % (name, len(self.procs)))
        log = open(log_path, "wb")
        # The parent-death signal is set after the switch to the user, which would clear it.
        proc = subprocess.Popen([str(a) for a in argv], stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, preexec_fn=_die_with_parent(signal.SIGKILL),
                                **user.popen_args(env))
        proc.log_path, proc.log, proc.name = log_path, log, name
        self.procs.append(proc)
        return proc

    @staticmethod
    def output(proc):
        with open(proc.log_path, "rb") as f:
            return f.read().decode("latin-1")

    def stop_all(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            proc.log.close()

    def logs(self):
        return "\n".join("---- %s (%s) ----\n%s" % (p.name, p.log_path, self.output(p)[-3000:]) for p in self.procs)


class Window:
    """The installed program's window, started the way the desktop menu starts it."""

    def __init__(self, test, user, argv):
        self.test = test
        self.x = test.x
        self.user = user
        before = self.x.visible_windows()
        env = user.env(DISPLAY=test.xvfb.display, QT_QPA_PLATFORM="xcb", NO_AT_BRIDGE="1")
        self.proc = test.children.spawn("window-%s" % user.name, argv, user, env)
        self.first = wait_for("a window of %s's bridge" % user.name, lambda: self._fresh(before))
        self.main = None

    def _alive(self):
        if self.proc.poll() is not None:
            raise Failure("the window ended early (status %s):\n%s" % (self.proc.returncode,
                                                                       Children.output(self.proc)))

    def _fresh(self, before):
        self._alive()
        fresh = [w for w in self.x.visible_windows() - before if self.x.name(w) == "VavizodudOd"]
        return fresh[0] if len(fresh) == 1 else None

    def is_main(self, window):
        geometry = self.x.geometry(window)
        return (geometry.width, geometry.height) == self.test.main_size

    def take_main(self, window):
        self.main = window
        self.du = DialogUnits(self.x.geometry(window), *MAIN_SIZE)
        time.sleep(0.5)

    def click(self, control):
        self.x.click(self.main, *self.du.centre(*control))

    def pick_protocol(self, *keys):
        """Opens the protocol list with a click and moves in it with the keyboard."""
        self.x.focus(self.main)
        before = self.x.visible_windows()
        self.click(PROTOCOL)
        popup = wait_for("the protocol list to open", lambda: (self._alive(), sorted(self.x.visible_windows() - before))[1])[0]
        self.x.key(*keys, "Return")
        wait_for("the protocol list to close", lambda: popup not in self.x.visible_windows())

    def exit(self):
        self.x.focus(self.main)
        self.click(EXIT)
        try:
            status = self.proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the window did not end after EXIT")
        if status != 0:
            raise Failure("the window ended with status %d:\n%s" % (status, Children.output(self.proc)))


class PackageTest:
    def __init__(self, keep):
        self.keep = keep
        self.folder = tempfile.mkdtemp(prefix="vavizodudod-package-test.")
        os.chmod(self.folder, 0o755)
        self.children = Children(self.folder)
        self.users = []
        self.user_names = []
        self.package_ours = False
        self.xvfb = None
        self.main_size = None
        self.accounts = {path: read_bytes(path) for path in ACCOUNT_FILES if os.path.exists(path)}

    # ---- machine state ------------------------------------------------------

    def remember(self):
        with open(STATE_FILE, "w") as f:
            f.write("folder %s\n" % self.folder)
            if self.package_ours:
                f.write("package ours\n")
            for name in self.user_names:
                f.write("user %s\n" % name)

    @staticmethod
    def recover_from_killed_run():
        """Undoes what a run that was killed before its cleanup left behind."""
        if not os.path.exists(STATE_FILE):
            return
        print("a killed run left %s; undoing what it did" % STATE_FILE, flush=True)
        with open(STATE_FILE) as f:
            lines = f.read().split("\n")
        for line in lines:
            kind, _, value = line.partition(" ")
            if kind == "user":
                kill_processes_of(value)
                run("userdel", value, check=False)
            elif kind == "package" and value == "ours":
                run("dpkg", "--purge", PACKAGE, check=False)
            elif kind == "folder" and os.path.basename(value).startswith("vavizodudod-package-test."):
                shutil.rmtree(value, ignore_errors=True)
        os.unlink(STATE_FILE)

    def add_user(self, tag, groups):
        name = "vavipkg-%s%d" % (tag, os.getpid())
        # Noted before it exists, so a kill right after useradd is undone too.
        self.user_names.append(name)
        self.remember()
        user = User(name, os.path.join(self.folder, "home-" + tag), groups)
        self.users.append(user)
        return user

    def cleanup(self):
        self.children.stop_all()
        if self.xvfb is not None:
            self.xvfb.stop()
        # Only a package this run installed; one that was there before is not ours to purge.
        if self.package_ours and installed_version() is not None:
            run("dpkg", "--purge", PACKAGE, check=False)
        for name in self.user_names:
            kill_processes_of(name)
            run("userdel", name, check=False, quiet=True)
        if os.path.exists(STATE_FILE):
            os.unlink(STATE_FILE)
        problems = []
        for path, content in self.accounts.items():
            if not os.path.exists(path) or read_bytes(path) != content:
                problems.append("%s differs from before the test" % path)
        if self.package_ours and installed_version() is not None:
            problems.append("%s is still installed" % PACKAGE)
        if self.package_ours:
            for path in ("/usr/lib/vavizodudod", "/var/lib/vavizodudod", "/etc/vavizodudod"):
                if os.path.lexists(path):
                    problems.append("%s is still there" % path)
        if not self.keep:
            shutil.rmtree(self.folder, ignore_errors=True)
        return problems

    # ---- the steps ----------------------------------------------------------

    def build(self, version, upgrade_version):
        step("build the package, and the same files again as version %s" % upgrade_version)
        # The project's own package folder: a second run on the same files compiles nothing.
        out_dir = os.path.join(ROOT, "build", "package")
        started = time.monotonic()
        run("bash", os.path.join(ROOT, "scripts", "package.sh"), "--out", out_dir)
        print("built in %.0f s" % (time.monotonic() - started), flush=True)
        run("bash", os.path.join(ROOT, "scripts", "package.sh"), "--version", upgrade_version, "--out", out_dir)
        arch = run("dpkg", "--print-architecture", quiet=True).strip()
        # Copied where apt's unprivileged downloader can read them too.
        for name in ("deb", "upgrade_deb"):
            built = os.path.join(out_dir, "%s_%s_%s.deb" % (PACKAGE, upgrade_version if name != "deb" else version,
                                                            arch))
            setattr(self, name, os.path.join(self.folder, os.path.basename(built)))
            shutil.copyfile(built, getattr(self, name))
            os.chmod(getattr(self, name), 0o644)
        # The test's own version stays out of the folder where people pick up the package.
        for built in os.listdir(out_dir):
            if built.endswith(".deb") and "_%s_" % upgrade_version in built:
                os.unlink(os.path.join(out_dir, built))
        for deb, expected in ((self.deb, version), (self.upgrade_deb, upgrade_version)):
            got = run("dpkg-deb", "-f", deb, "Version", quiet=True).strip()
            if got != expected:
                raise Failure("%s has version %s, expected %s" % (deb, got, expected))
        passed("one command builds the package; its version is the project's (%s)" % version)

    def lint(self, operator):
        step("lintian")
        # lintian needs no privileges and says so when it has them.
        code, out = run("lintian", "--pedantic", "--display-info", self.deb, check=False, user=operator, quiet=True)
        print(out.rstrip() or "(no tags)", flush=True)
        errors = [line for line in out.splitlines() if line.startswith("E:")]
        if code != 0 or errors:
            raise Failure("lintian reports errors (status %d)" % code)
        passed("lintian reports no error")

    def install(self):
        step("install with apt")
        # The service's system user stays after a purge, as Debian keeps them; this test
        # takes it away again when the package made it.
        try:
            pwd.getpwnam(SERVICE_USER)
        except KeyError:
            self.user_names.append(SERVICE_USER)
        leftovers = [p for p in ("/usr/lib/vavizodudod", "/var/lib/vavizodudod", "/etc/vavizodudod")
                     if os.path.lexists(p)]
        if leftovers:
            raise Failure("left over from an earlier install: %s" % ", ".join(leftovers))
        # The package's paths that exist already (shared folders) must stay after a purge.
        self.package_paths = [line.split(None, 5)[5].split(" -> ")[0].lstrip(".").rstrip("/") or "/"
                              for line in run("dpkg-deb", "-c", self.deb, quiet=True).splitlines() if line]
        self.existed_before = {p for p in self.package_paths if os.path.lexists(p)}
        self.package_ours = True
        self.remember()
        apt_get("install", "--no-install-recommends", self.deb)
        if installed_version() != self.version:
            raise Failure("after apt-get install, %s is %r" % (PACKAGE, installed_version()))
        expected = {
            PROGRAM: "root:root 0755 links=1",
            "/usr/lib/vavizodudod": "root:root 0755 links=2",
            "/var/lib/vavizodudod": "root:root 0755 links=2",
            SETTINGS: "root:dialout 0664 links=1",
            "/etc/vavizodudod/ports": "root:root 0755 links=2",
        }
        for path, want in expected.items():
            got = describe(path)
            if got != want:
                raise Failure("%s is %s, expected %s" % (path, got, want))
        links = {
            "/usr/bin/vavizodudod": PROGRAM,
            "/usr/lib/vavizodudod/VavizodudOd.TOL": SETTINGS,
            "/usr/lib/vavizodudod/ports": PORTS,
        }
        for link, target in links.items():
            if os.path.realpath(link) != target:
                raise Failure("%s leads to %s, expected %s" % (link, os.path.realpath(link), target))
        if os.path.getsize(SETTINGS) != 0:
            raise Failure("a fresh install has settings already")
        passed("installed with apt: program, links, settings file root:dialout 0664 in a folder only root writes")

    def check_desktop(self, operator):
        step("desktop entry, icons, software-centre data, manual pages")
        env = operator.env()
        data_dirs = (env.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share").split(":")
        entry = next((os.path.join(d, "applications", APP_ID + ".desktop") for d in data_dirs
                      if os.path.exists(os.path.join(d, "applications", APP_ID + ".desktop"))), None)
        if entry is None:
            raise Failure("no desktop entry %s.desktop in %s" % (APP_ID, data_dirs))
        run("desktop-file-validate", entry, user=operator)
        fields = {}
        section = None
        with open(entry) as f:
            for line in f:
                line = line.strip()
                if line.startswith("["):
                    section = line
                elif section == "[Desktop Entry]" and "=" in line:
                    key, _, value = line.partition("=")
                    fields[key] = value
        # The menu runs Exec through the user's PATH, after dropping field codes.
        self.exec_argv = [a for a in shlex.split(fields["Exec"]) if not re.match(r"^%[a-zA-Z]$", a)]
        command = shutil.which(self.exec_argv[0], path=env["PATH"])
        if command is None or os.path.realpath(command) != PROGRAM:
            raise Failure("Exec=%s does not lead to %s (found %s)" % (fields["Exec"], PROGRAM, command))
        if fields.get("Name") != "VavizodudOd" or fields.get("Type") != "Application" or "Utility" not in fields.get(
                "Categories", ""):
            raise Failure("desktop entry fields: %r" % fields)
        # The icon as an icon theme finds it: every size in a folder that the hicolor
        # theme lists as one of its own for that size, so a lookup at that size finds it.
        theme = {}
        current = None
        with open("/usr/share/icons/hicolor/index.theme") as f:
            for line in f:
                line = line.strip()
                if line.startswith("[") and line.endswith("]"):
                    current = line[1:-1]
                    theme[current] = {}
                elif current and "=" in line:
                    key, _, value = line.partition("=")
                    theme[current][key] = value
        listed = theme["Icon Theme"]["Directories"].split(",")
        for size in ICON_SIZES:
            folder = "%dx%d/apps" % (size, size)
            if folder not in listed or theme.get(folder, {}).get("Size") != str(size):
                raise Failure("hicolor does not list %s for size %d" % (folder, size))
            path = "/usr/share/icons/hicolor/%s/%s.png" % (folder, fields["Icon"])
            if not os.path.exists(path) or png_size(path) != (size, size):
                raise Failure("icon %s missing or not %dx%d" % (path, size, size))
        run("appstreamcli", "validate", "--pedantic", "--no-net", "/usr/share/metainfo/%s.metainfo.xml" % APP_ID,
            user=operator)
        for page in ["vavizodudod"] + TOOLS:
            run("man", "-w", page, user=operator, quiet=True)
            if shutil.which(page, path=env["PATH"]) is None and page != "vavizodudod":
                raise Failure("%s is not on the PATH" % page)
        passed("desktop entry valid, its command and its icon in %d sizes resolve, metainfo valid, "
               "manual pages found" % len(ICON_SIZES))

    def start_window(self, operator):
        return Window(self, operator, self.exec_argv)

    def settings_of(self, operator, name):
        return run("vavizodudod-settings", SETTINGS, "get", name, user=operator, quiet=True).strip()

    def check_settings_file(self, what):
        got = describe(SETTINGS)
        if got != "root:dialout 0664 links=1":
            raise Failure("after %s the settings file is %s" % (what, got))
        left = sorted(os.listdir("/var/lib/vavizodudod"))
        if left != ["VavizodudOd.TOL"]:
            raise Failure("after %s /var/lib/vavizodudod holds %s" % (what, left))

    def operator_saves(self, op):
        step("an operator in dialout changes a setting in the window, EXIT, starts again")
        window = self.start_window(op)
        if self.main_size is None:
            self.main_size = (lambda g: (g.width, g.height))(self.x.geometry(window.first))
        if not window.is_main(window.first):
            raise Failure("a message box came before the window (settings file not usable?)")
        window.take_main(window.first)
        self.x.screenshot(os.path.join(self.folder, "installed-window.png"), window.main)
        # "AMB Tranx-2.5/Enhanced", the fifth protocol.
        window.pick_protocol("Home", "Down", "Down", "Down", "Down")
        window.exit()
        if self.settings_of(op, "ProtocolType") != str(TRANX25):
            raise Failure("ProtocolType after EXIT: %s" % self.settings_of(op, "ProtocolType"))
        self.check_settings_file("the operator's EXIT")
        passed("%s's protocol choice is in the machine's settings file; owner, group, mode kept" % op.name)

        # Started again, the window shows the saved choice: one step down from it in the
        # list is the sixth protocol, which only a window that loaded the fifth reaches.
        window = self.start_window(op)
        if not window.is_main(window.first):
            raise Failure("a message box came at the second start")
        window.take_main(window.first)
        window.pick_protocol("Down")
        window.exit()
        if self.settings_of(op, "ProtocolType") != str(TRANX25 + 1):
            raise Failure("the second start did not show the saved protocol (ProtocolType now %s)" %
                          self.settings_of(op, "ProtocolType"))
        self.check_settings_file("the second EXIT")
        passed("started again, the window showed the saved setting")

    def other_operator_bridges(self, op):
        step("another operator bridges through the installed tools and an administrator's COM link")
        # The administrator's part: a link in /etc that the program finds beside itself.
        monitor = self.start_monitor(op, 99, os.path.join(op.home, "ports"))
        sim, port = self.start_simulator(op, 4711)
        run("vavizodudod-settings", SETTINGS, "set-int", "ComPortTolTx", 99, "set-int", "ComType", NETWORK,
            "set-int", "ProtocolType", TRANX25, "set-string", "IPAddress", "127.0.0.1", "set-int", "IPPort", port,
            user=op)
        self.check_settings_file("the settings tool")
        window = self.start_window(op)
        window.take_main(window.first)
        window.click(START)
        wait_for("the bridge to connect", lambda: "bridge connected" in Children.output(sim))
        records = self.records_as_sent(sim, monitor, 4)
        window.exit()
        self.check_settings_file("bridging")
        # The operator's own journal says what the monitor received.
        found = check_journal(read_journal(journal_folder(op)), _Lines(monitor), protocol="AMB Tranx-2.5/Enhanced")
        passed("%s bridged decoder-sim to tx-monitor through COM99 in %s: %d records as sent; %s" %
               (op.name, PORTS, len(records), found))

    def service(self, op):
        step("the service: installed disabled, verified, its command line run as its user between the tools")
        units = [os.path.join(d, SERVICE) for d in ("/lib/systemd/system", "/usr/lib/systemd/system")]
        unit = next((u for u in units if os.path.exists(u)), None)
        if unit is None:
            raise Failure("%s is not installed" % SERVICE)
        enabled = [os.path.join(d, w) for d in ("/etc/systemd/system",) if os.path.isdir(d)
                   for w in os.listdir(d) if os.path.lexists(os.path.join(d, w, SERVICE))]
        if enabled:
            raise Failure("%s is enabled after install: %s" % (SERVICE, enabled))
        account = pwd.getpwnam(SERVICE_USER)
        if account.pw_uid >= 1000 or SERVICE_USER not in grp.getgrnam("dialout").gr_mem or \
                os.path.basename(account.pw_shell) not in ("nologin", "false"):
            raise Failure("the service user is %r, dialout members %r" % (account, grp.getgrnam("dialout").gr_mem))

        code, out = run("systemd-analyze", "verify", "--man=yes", unit, check=False, quiet=True)
        if code != 0 or out.strip():
            raise Failure("systemd-analyze verify %s (status %d):\n%s" % (unit, code, out))
        out = run("systemd-analyze", "security", "--offline=yes", "--no-pager", unit, quiet=True)
        exposure = float(re.search(r"Overall exposure level for \S+: ([0-9.]+)", out).group(1))
        if exposure > 2.0:
            raise Failure("systemd-analyze security rates %s at %.1f, more than 2.0:\n%s" % (SERVICE, exposure, out))
        holes = [line.split()[1] for line in out.splitlines() if line.startswith("\u2717 ")]
        holes = [hole for hole in holes if hole not in SANDBOX_OPENINGS]
        if holes:
            raise Failure("%s leaves open what the bridge does not need: %s" % (SERVICE, ", ".join(holes)))
        # The web view's library is a shared one: the package asks for it.
        depends = run("dpkg-query", "-W", "-f=${Depends}", "vavizodudod", quiet=True)
        if "libcpp-httplib0.11" not in depends:
            raise Failure("the package does not depend on cpp-httplib's library: %s" % depends)

        # The service's command line, user and environment, as systemd would give them.
        text = read_text(unit)
        command = shlex.split(re.search(r"^ExecStart=(.*)$", text, re.M).group(1))
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"}
        for assignment in re.findall(r"^Environment=(.*)$", text, re.M):
            for word in shlex.split(assignment):
                name, _, value = word.partition("=")
                env[name] = value.replace("%L", "/var/log")
        groups = re.search(r"^SupplementaryGroups=(.*)$", text, re.M).group(1).split()
        umask = int(re.search(r"^UMask=([0-7]+)$", text, re.M).group(1), 8)
        service = ServiceAccount(SERVICE_USER, groups, env, umask)
        if not os.path.isdir(SERVICE_LOGS):
            os.makedirs(SERVICE_LOGS, mode=0o750)
        os.chown(SERVICE_LOGS, service.uid, service.gid)

        ports = os.path.join(self.folder, "service-ports")
        os.makedirs(ports)
        os.chown(ports, service.uid, service.gid)
        monitor = self.start_monitor(service, 98, ports)
        sim, port = self.start_simulator(op, 815)
        before = read_bytes(SETTINGS)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            web_port = probe.getsockname()[1]
        run("vavizodudod-settings", SETTINGS, "set-int", "ComPortTolTx", 98, "set-int", "IPPort", port,
            "set-string", "WebListen", "127.0.0.1:%d" % web_port, user=op)
        configured = read_bytes(SETTINGS), describe(SETTINGS)

        bridge = self.children.spawn("service", command, service)
        wait_for("the service's bridge to connect", lambda: "bridge connected" in Children.output(sim)
                 or (bridge.poll() is not None and self._ended(bridge)))
        records = self.records_as_sent(sim, monitor, 4)
        # Its web page, where the operator's setting says.
        connection = http.client.HTTPConnection("127.0.0.1", web_port, timeout=TIMEOUT)
        connection.request("GET", "/status.json")
        answer = connection.getresponse()
        state = json.loads(answer.read())
        connection.close()
        if answer.status != 200 or not state["run"]["running"] or not state["passings"]:
            raise Failure("the service's /status.json: %s %r" % (answer.status, state))
        bridge.send_signal(signal.SIGTERM)
        status = bridge.wait(TIMEOUT)
        if status != 0:
            raise Failure("after SIGTERM the service's bridge ended with status %s:\n%s" %
                          (status, Children.output(bridge)))
        if (read_bytes(SETTINGS), describe(SETTINGS)) != configured:
            raise Failure("the service's bridge changed the settings file")
        # Its day files are for its group to read too, under its umask.
        days = sorted(glob.glob(os.path.join(SERVICE_LOGS, "journal-*.tsv")))
        modes = {os.path.basename(d): oct(stat.S_IMODE(os.stat(d).st_mode)) for d in days}
        if not days or any(mode != "0o640" for mode in modes.values()) or \
                any(os.stat(d).st_uid != service.uid for d in days):
            raise Failure("the service's day files in %s are %r, expected 0640 and the service's own" %
                          (SERVICE_LOGS, modes))

        # The operators' settings as they were.
        with open(SETTINGS, "r+b") as f:
            f.write(before)
            f.truncate()
        os.unlink(os.path.join(PORTS, "COM98"))
        passed("%s: installed disabled, own user in dialout, verify says nothing, security exposure %.1f; its "
               "command line as %s: %d records as sent, its web page on WebListen, SIGTERM ends it with 0, settings "
               "untouched, day files 0640" % (SERVICE, exposure, SERVICE_USER, len(records)))

    def start_monitor(self, user, com, ports):
        """The installed monitor as `user` on COM<com>, published in `ports` and, as an
        administrator does it, in /etc/vavizodudod/ports."""
        monitor = self.children.spawn("tx-monitor", ["vavizodudod-tx-monitor", "--com", com, "--ports-dir", ports,
                                                     "--raw"], user)
        wait_for("the monitor to publish COM%d" % com, lambda: os.path.islink(os.path.join(ports, "COM%d" % com))
                 or (monitor.poll() is not None and self._ended(monitor)))
        os.symlink(os.path.join(ports, "COM%d" % com), os.path.join(PORTS, "COM%d" % com))
        return monitor

    def start_simulator(self, user, first):
        """The installed simulator as `user`: two Tranx-2.5 transponders from `first` on a
        free TCP port, 1 s laps. Returns it and its port."""
        sim = self.children.spawn("decoder-sim", ["vavizodudod-decoder-sim", "--protocol", "tranx25", "--tcp", 0,
                                                  "--transponders", 2, "--first", first, "--lap", 1, "--spread", 0],
                                  user)
        line = wait_for("the simulator to listen", lambda: next(
            (l for l in Children.output(sim).splitlines() if l.startswith("listening on ")), None)
            or (sim.poll() is not None and self._ended(sim)))
        return sim, int(re.match(r"listening on 127\.0\.0\.1:(\d+)", line).group(1))

    def records_as_sent(self, sim, monitor, count):
        """The monitor's first `count` records, which must be those of what the simulator
        sent since the bridge connected."""
        records = wait_for("%d records on the monitor" % count,
                           lambda: (lambda r: r if len(r) >= count else None)(monitor_records(
                               Children.output(monitor).splitlines())))
        sent = Children.output(sim).splitlines()
        connected = max(i for i, l in enumerate(sent) if "bridge connected" in l)
        expected = expected_records(sent[connected + 1:])
        if records != expected[:len(records)]:
            raise Failure("records differ from what the simulator sent\n got      %r\n expected %r" %
                          (records, expected[:len(records)]))
        return records

    def _ended(self, proc):
        raise Failure("%s ended at start (status %s):\n%s" % (proc.name, proc.returncode, Children.output(proc)))

    def outsider_refused(self, outsider):
        step("a user outside dialout is told, and the settings stay as they are")
        before = read_bytes(SETTINGS), describe(SETTINGS)
        window = self.start_window(outsider)
        if window.is_main(window.first):
            raise Failure("the window opened without a message about the settings file")
        self.x.focus(window.first)
        self.x.key("Return")
        main = wait_for("the main window after the message", lambda: window._fresh({window.first}))
        window.take_main(main)
        window.exit()
        if (read_bytes(SETTINGS), describe(SETTINGS)) != before:
            raise Failure("a user outside dialout changed the settings file")
        errors = [row["detail"] for row in events(read_journal(journal_folder(outsider)), "error")]
        # The machine's file itself, not the link beside the program that leads to it; the
        # group to join, since the file is dialout's; and that the window shows defaults.
        told = "settings file %s: permission denied. Add the user to the group dialout and log in again. Until " \
               "then the window shows the defaults, not the settings in the file" % SETTINGS
        if not any(error.startswith(told) for error in errors):
            raise Failure("the outsider's journal does not say %r: %r" % (told, errors))
        passed("outside dialout: a message box at start, then the window; the settings file untouched; "
               "the journal names the machine's file, the group dialout and the defaults shown")

    def upgrade(self, op):
        step("upgrade to the same files rebuilt as a higher version")
        before = read_bytes(SETTINGS), describe(SETTINGS)
        apt_get("install", "--no-install-recommends", self.upgrade_deb)
        if installed_version() != self.upgrade_version:
            raise Failure("after the upgrade %s is %r" % (PACKAGE, installed_version()))
        if (read_bytes(SETTINGS), describe(SETTINGS)) != before:
            raise Failure("the upgrade changed the settings file")
        if self.settings_of(op, "ComPortTolTx") != "99" or not os.path.islink(os.path.join(PORTS, "COM99")):
            raise Failure("settings or the administrator's COM link lost in the upgrade")
        passed("upgraded to %s: settings file byte for byte, owner and mode, and the COM link kept" %
               self.upgrade_version)

    def remove_and_purge(self):
        step("remove keeps the settings, purge leaves nothing")
        before = read_bytes(SETTINGS)
        apt_get("remove", PACKAGE)
        if os.path.exists(PROGRAM) or read_bytes(SETTINGS) != before or not os.path.islink(
                os.path.join(PORTS, "COM99")):
            raise Failure("after remove: program there %s, settings kept %s, COM link kept %s" % (
                os.path.exists(PROGRAM), os.path.exists(SETTINGS), os.path.islink(os.path.join(PORTS, "COM99"))))
        passed("removed: program gone, settings and COM links kept")
        apt_get("purge", PACKAGE)
        if installed_version() is not None:
            raise Failure("after purge %s is %r" % (PACKAGE, installed_version()))
        left = [p for p in self.package_paths if p not in self.existed_before and os.path.lexists(p)]
        left += [p for p in ("/var/lib/vavizodudod", "/etc/vavizodudod") if os.path.lexists(p)]
        if left:
            raise Failure("left after purge: %s" % ", ".join(left))
        # Kept, as the README says, for the test's cleanup to remove.
        try:
            pwd.getpwnam(SERVICE_USER)
        except KeyError:
            raise Failure("the purge removed the system user %s, which the README says it keeps" % SERVICE_USER)
        passed("purged: nothing of the package is left (%d paths checked) but the service's user" %
               len(self.package_paths))

    # ---- the whole road -----------------------------------------------------

    def main(self):
        self.remember()
        if installed_version() is not None:
            raise Failure("%s %s is installed on this machine; the test would replace it (remove it first)" %
                          (PACKAGE, installed_version()))
        version = re.search(r"^project\(VavizodudOd VERSION ([0-9.]+)", read_text(os.path.join(ROOT, "CMakeLists.txt")),
                            re.M).group(1)
        self.version = version
        self.upgrade_version = version + UPGRADE_SUFFIX

        op1 = self.add_user("a", ["dialout"])
        op2 = self.add_user("b", ["dialout"])
        outsider = self.add_user("c", [])
        self.build(version, self.upgrade_version)
        self.lint(op1)
        self.install()
        self.check_desktop(op1)
        self.xvfb = Xvfb(os.path.join(self.folder, "xvfb.log"))
        self.x = X(self.xvfb.display)
        self.operator_saves(op1)
        self.other_operator_bridges(op2)
        self.service(op2)
        self.outsider_refused(outsider)
        self.upgrade(op1)
        self.remove_and_purge()


def read_text(path):
    with open(path) as f:
        return f.read()


def kill_processes_of(name):
    """Ends every process that runs as a test account (each by its id), so the account can go."""
    try:
        uid = pwd.getpwnam(name).pw_uid
    except KeyError:
        return
    for _ in range(50):
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.stat("/proc/" + entry).st_uid == uid:
                        pids.append(int(entry))
                except FileNotFoundError:
                    pass
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("package test skipped: it installs a package and adds users, so it needs root")
        return SKIP
    # A stop signal ends the run through the same cleanup as a failure.
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, lambda number, frame: sys.exit("stopped by signal %d" % number))
    lock = open(LOCK_FILE, "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print("another package test runs on this machine; waiting for it", flush=True)
        fcntl.flock(lock, fcntl.LOCK_EX)
    started = time.monotonic()
    PackageTest.recover_from_killed_run()
    test = PackageTest(args.keep)
    failure = None
    try:
        test.main()
    except BaseException as error:  # noqa: B902 - the machine is put back whatever happened
        failure = error
        traceback.print_exc()
        print(test.children.logs())
    finally:
        problems = test.cleanup()
    for problem in problems:
        print("NOT PUT BACK: %s" % problem, flush=True)
    if failure is not None and args.keep:
        print("work folder kept: %s" % test.folder)
    elapsed = time.monotonic() - started
    failed = 1 if failure is not None or problems else 0
    print("package test: %.0f s" % elapsed)
    print("package: %d passed, %d failed" % (len(CHECKS), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
