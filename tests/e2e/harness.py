"""Drives the real VavizodudOd window under Xvfb, with the decoder simulator and the
lap-display monitor as its peers, the way a person at the keyboard would.

Everything a case starts is a child of this process that dies with it (parent-death
signal), lives in a folder of its own (the program's copy, its settings file and its
ports folder) and is stopped in `Session.close()`, whatever happened before.
"""

import ctypes
import os
import sys
import traceback
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

# Exit status that ctest reads as "skipped".
SKIP = 77

PR_SET_PDEATHSIG = 1

# Generous: the machine is shared and may be slow.
TIMEOUT = 45.0

STARTED = time.monotonic()

# Builds the locales the cases may run under (tests/build_test_locales.sh).
LOCALE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "build_test_locales.sh")


class Skip(Exception):
    """The machine lacks what a case needs (not a failure)."""


class Failure(AssertionError):
    pass


def _die_with_parent(sig):
    libc = ctypes.CDLL(None, use_errno=True)

    def set_signal():
        libc.prctl(PR_SET_PDEATHSIG, sig, 0, 0, 0)
        # The parent may have gone between fork and prctl.
        if os.getppid() == 1:
            os.kill(os.getpid(), sig)

    return set_signal


def wait_for(what, condition, timeout=TIMEOUT, interval=0.1):
    """Polls `condition` until it returns something true; fails with `what` after `timeout`."""
    start = time.monotonic()
    deadline = start + timeout
    while True:
        value = condition()
        if value:
            print("%8.1f s  %s (%.1f s)" % (start - STARTED, what, time.monotonic() - start), flush=True)
            return value
        if time.monotonic() >= deadline:
            raise Failure("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


class Child:
    """A child process with its output in a log file."""

    def __init__(self, name, argv, log_path, env=None, cwd=None, death_signal=signal.SIGKILL):
        self.name = name
        self.argv = argv
        self.log_path = log_path
        self._log = open(log_path, "wb")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT,
                                     env=env, cwd=cwd, preexec_fn=_die_with_parent(death_signal))

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def output(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode("latin-1")

    def lines(self):
        return self.output().splitlines()

    def wait(self, timeout=TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("%s did not end within %.0f s" % (self.name, timeout))

    def signal(self, sig):
        if self.running():
            self.proc.send_signal(sig)

    def stop(self, grace=10.0):
        """SIGTERM, then SIGKILL after `grace` seconds; returns the exit status."""
        if self.running():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(grace)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()
        return self.proc.returncode


class Xvfb:
    """A virtual X server on a display number it picks itself."""

    def __init__(self, log_path):
        if shutil.which("Xvfb") is None:
            raise Skip("Xvfb is not installed (apt-get install xvfb)")
        read_end, write_end = os.pipe()
        self._log = open(log_path, "wb")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT, pass_fds=(write_end,),
            preexec_fn=_die_with_parent(signal.SIGTERM))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + TIMEOUT
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                ready = select.select([read_end], [], [], max(left, 0))[0] if left > 0 else []
                if not ready:
                    raise Failure("Xvfb did not report a display within %.0f s" % TIMEOUT)
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise Failure("Xvfb ended before it reported a display:\n" + open(log_path).read())
                number += chunk
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()
        if shutil.which("xdpyinfo"):
            wait_for("Xvfb on %s to answer" % self.display, self._answers)

    def _answers(self):
        if self.proc.poll() is not None:
            raise Failure("Xvfb ended (status %s)" % self.proc.returncode)
        return subprocess.run(["xdpyinfo", "-display", self.display], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=TIMEOUT).returncode == 0

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()


class Geometry:
    def __init__(self, x, y, width, height):
        self.x, self.y, self.width, self.height = x, y, width, height

    def __repr__(self):
        return "%dx%d+%d+%d" % (self.width, self.height, self.x, self.y)


class X:
    """xdotool and friends on one display."""

    def __init__(self, display):
        if shutil.which("xdotool") is None:
            raise Skip("xdotool is not installed (apt-get install xdotool)")
        self.env = dict(os.environ, DISPLAY=display)
        self.env.pop("WAYLAND_DISPLAY", None)

    def run(self, *args, check=True):
        result = subprocess.run(list(args), env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=TIMEOUT)
        if check and result.returncode != 0:
            raise Failure("%s failed (%d): %s" % (" ".join(args), result.returncode, result.stderr.decode().strip()))
        return result.stdout.decode()

    def visible_windows(self):
        """Every mapped window with a name property, empty names included (popups)."""
        out = self.run("xdotool", "search", "--onlyvisible", "--name", "", check=False)
        return {int(w) for w in out.split()}

    def windows_named(self, title):
        out = self.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title), check=False)
        return [int(w) for w in out.split()]

    def name(self, window):
        return self.run("xdotool", "getwindowname", str(window), check=False).rstrip("\n")

    def transient_for(self, window):
        out = self.run("xprop", "-id", str(window), "WM_TRANSIENT_FOR", check=False)
        match = re.search(r"window id # (0x[0-9a-fA-F]+)", out)
        return int(match.group(1), 16) if match else None

    def geometry(self, window):
        out = self.run("xdotool", "getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return Geometry(int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))

    def click(self, window, x, y):
        # One request stream: the server moves the pointer before it presses the button.
        self.run("xdotool", "mousemove", "--window", str(window), str(int(x)), str(int(y)), "click", "1")

    def focus(self, window):
        self.run("xdotool", "windowfocus", "--sync", str(window), check=False)

    def key(self, *keys):
        self.run("xdotool", "key", "--delay", "60", *keys)

    def type(self, text):
        self.run("xdotool", "type", "--delay", "40", text)

    def screenshot(self, path, window="root"):
        if shutil.which("import"):
            self.run("import", "-window", str(window), path, check=False)


class DialogUnits:
    """Maps a dialog template's units to pixels of the window built from it, from the
    window's size: the dialog's width in units is 4 x its width in base units."""

    def __init__(self, geometry, width_du, height_du):
        self.base_x = geometry.width * 4.0 / width_du
        self.base_y = geometry.height * 8.0 / height_du

    def x(self, du):
        return round(du * self.base_x / 4.0)

    def y(self, du):
        return round(du * self.base_y / 8.0)

    def centre(self, left, top, width, height):
        return self.x(left + width / 2.0), self.y(top + height / 2.0)


# Controls of the main window, as left, top, width, height in dialog units.
MAIN_SIZE = (320, 191)
EXIT = (260, 8, 52, 19)
SET_TX_PORT = (52, 20, 80, 16)
START = (105, 155, 61, 20)
SETTINGS = (101, 127, 69, 16)
# A closed drop-down list is as high as its font needs; aim at its upper part.
COM_TYPE = (16, 82, 90, 10)
PROTOCOL = (116, 82, 129, 10)

SELECT_PORT_SIZE = (176, 146)
PORT_LIST_BOTTOM = (10, 120, 99, 12)

TCPIP_SIZE = (186, 97)
IP_ADDRESS_FIRST_FIELD = (65, 8, 20, 17)
IP_PORT = (65, 39, 56, 16)

PROTOCOL_NAMES = ["Zuvadozo TSD", "Zuvadozo IDEC", "RMonitor", "AMB Tranx-2/Compatibility",
                  "AMB Tranx-2.5/Enhanced", "AMB Tranx-3/P3"]


class Session:
    """One case: a private folder with a copy of the program, an X server, the peers.
    With `locale` (say "de_DE.UTF-8") the program and its peers run in that locale, as
    for a user whose desktop is set to it."""

    def __init__(self, case, window_binary, tools_dir, work_root, locale=None):
        self.case = case
        self.tools_dir = tools_dir
        os.makedirs(work_root, exist_ok=True)
        self.folder = tempfile.mkdtemp(prefix=case + ".", dir=work_root)
        self.locale = locale
        self.locale_env = {}
        if locale:
            self.locale_dir = os.environ.get("VAVI_TEST_LOCALES") or os.path.join(self.folder, "locales")
            result = subprocess.run(["sh", LOCALE_SCRIPT, self.locale_dir, locale], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=120)
            if result.returncode != 0:
                shutil.rmtree(self.folder, ignore_errors=True)
                raise Skip("the locale %s cannot be built here:\n%s" % (locale, result.stdout.decode(errors="replace")))
            # What a desktop session sets; LOCPATH finds the locale built for the tests.
            self.locale_env = {"LOCPATH": self.locale_dir, "LANG": locale, "LC_ALL": locale}
        self.children = []
        self.xvfb = None
        self.window = None
        self.main = None
        # The settings file and the ports folder sit beside the executable, so each case
        # runs a copy of its own; a hard link is enough where the file system allows one.
        self.app_dir = os.path.join(self.folder, "app")
        os.makedirs(self.app_dir)
        self.program = os.path.join(self.app_dir, "VavizodudOd")
        try:
            os.link(window_binary, self.program)
        except OSError:
            shutil.copy2(window_binary, self.program)
        self.settings_file = os.path.join(self.app_dir, "VavizodudOd.TOL")
        self.ports_dir = os.path.join(self.app_dir, "ports")
        self.runtime_dir = os.path.join(self.folder, "runtime")
        os.makedirs(self.runtime_dir, mode=0o700)

    # ---- X server and window -------------------------------------------------

    def start_x(self):
        self.xvfb = Xvfb(self.path("xvfb.log"))
        self.x = X(self.xvfb.display)

    def start_window(self):
        env = dict(self.x.env, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=self.runtime_dir, NO_AT_BRIDGE="1")
        self.window = self.spawn("window", [self.program], env=env, cwd=self.folder)
        self.main = wait_for("the main window to show", lambda: self._one(self.x.windows_named("VavizodudOd")))
        if self.locale:
            # The toolkit switched the process to the user's locale: its files are mapped.
            numeric = os.path.join(self.locale_dir, self.locale, "LC_NUMERIC")
            maps = open("/proc/%d/maps" % self.window.pid).read()
            if numeric not in maps:
                raise Failure("the window did not take the locale %s (%s is not mapped)" % (self.locale, numeric))
        self.du = DialogUnits(self.x.geometry(self.main), *MAIN_SIZE)
        # Let the window settle before the first click.
        time.sleep(0.5)
        return self.main

    def _alive(self):
        if not self.window.running():
            raise Failure("the window ended early (status %s):\n%s" % (self.window.proc.returncode,
                                                                       self.window.output()))

    def _one(self, windows):
        self._alive()
        return windows[0] if len(windows) == 1 else None

    def click_main(self, control):
        self.x.click(self.main, *self.du.centre(*control))

    def press_start(self):
        self.click_main(START)

    def exit_normally(self):
        """Clicks "EXIT" and waits for the process to end; returns its exit status."""
        self.x.focus(self.main)
        self.click_main(EXIT)
        return self.window.wait()

    def new_windows(self, before, what, count=1):
        """Waits until `count` visible windows exist that were not in `before`."""
        def found():
            self._alive()
            fresh = sorted(self.x.visible_windows() - before)
            return fresh if len(fresh) >= count else None
        return wait_for(what, found)

    def wait_gone(self, window, what):
        wait_for(what, lambda: window not in self.x.visible_windows())

    def open_dialog(self, control, title):
        before = self.x.visible_windows()
        self.click_main(control)
        self.new_windows(before, 'the "%s" dialog' % title)
        dialog = wait_for('the "%s" dialog' % title, lambda: self._one(self.x.windows_named(title)))
        self.x.focus(dialog)
        return dialog

    def choose_in_list(self, control, index):
        """Opens a drop-down list with a click and picks entry `index` with the keyboard."""
        self.x.focus(self.main)
        before = self.x.visible_windows()
        self.click_main(control)
        popup = self.new_windows(before, "the drop-down list to open")[0]
        self.x.key("Home", *(["Down"] * index), "Return")
        self.wait_gone(popup, "the drop-down list to close")

    def choose_protocol(self, index):
        self.choose_in_list(PROTOCOL, index)

    def choose_com_type(self, index):
        self.choose_in_list(COM_TYPE, index)

    def choose_last_port(self, control):
        """Opens "Select Port" from `control` and picks the last entry with the keyboard.
        The list sorts its entries as text, so a link "COM99" of a case's own comes after
        every device the machine has (COM1 to COM96)."""
        dialog = self.open_dialog(control, "Select Port")
        du = DialogUnits(self.x.geometry(dialog), *SELECT_PORT_SIZE)
        self.x.click(dialog, *du.centre(*PORT_LIST_BOTTOM))
        self.x.key("End")
        time.sleep(0.3)
        self.x.key("Return")
        self.wait_gone(dialog, '"Select Port" to close')

    def set_tcpip(self, address, port):
        """Opens "Settings" (link type Network) and enters an address and port."""
        dialog = self.open_dialog(SETTINGS, "TCP/IP Settings")
        du = DialogUnits(self.x.geometry(dialog), *TCPIP_SIZE)
        # A dot moves on to the next field; each field's text is replaced by what is typed.
        self.x.click(dialog, *du.centre(*IP_ADDRESS_FIRST_FIELD))
        self.x.key("ctrl+a")
        self.x.type(address)
        self.x.click(dialog, *du.centre(*IP_PORT))
        self.x.key("ctrl+a")
        self.x.type(str(port))
        time.sleep(0.3)
        self.x.key("Return")
        self.wait_gone(dialog, '"TCP/IP Settings" to close')

    # ---- peers ---------------------------------------------------------------

    def path(self, name):
        return os.path.join(self.folder, name)

    def spawn(self, name, argv, env=None, cwd=None):
        env = dict(env if env is not None else os.environ, **self.locale_env)
        child = Child(name, argv, self.path("%s.%d.log" % (name, len(self.children))), env=env, cwd=cwd)
        self.children.append(child)
        return child

    def tool(self, name):
        return os.path.join(self.tools_dir, name)

    def start_monitor(self, com):
        monitor = self.spawn("tx-monitor", [self.tool("tx-monitor"), "--com", str(com), "--ports-dir",
                                            self.ports_dir, "--raw"])
        wait_for("tx-monitor to publish COM%d" % com,
                 lambda: os.path.islink(os.path.join(self.ports_dir, "COM%d" % com)) or self._ended(monitor))
        return monitor

    def start_simulator(self, *args):
        """Starts decoder-sim; returns it with its TCP port (None when it serves a COM link)."""
        sim = self.spawn("decoder-sim", [self.tool("decoder-sim")] + [str(a) for a in args])
        line = wait_for("decoder-sim to listen",
                        lambda: next((l for l in sim.lines() if l.startswith(("listening on ", "serving COM"))),
                                     None) or self._ended(sim))
        match = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
        return sim, (int(match.group(1)) if match else None)

    def _ended(self, child):
        if not child.running():
            raise Failure("%s ended at start (status %s):\n%s" % (child.name, child.proc.returncode,
                                                                 child.output()))
        return None

    # ---- settings file -------------------------------------------------------

    def settings(self, *commands):
        result = subprocess.run([self.tool("vavi-settings"), self.settings_file] + [str(c) for c in commands],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT,
                                env=dict(os.environ, **self.locale_env))
        if result.returncode != 0:
            raise Failure("vavi-settings %s: %s" % (" ".join(map(str, commands)), result.stderr.decode()))
        return result.stdout.decode()

    def settings_dump(self):
        return self.settings("dump").splitlines()

    # ---- end -----------------------------------------------------------------

    def close(self, keep):
        if self.window is not None and self.window.running() and self.xvfb is not None:
            self.x.screenshot(self.path("last-screen.png"))
        for child in reversed(self.children):
            child.stop()
        if self.xvfb is not None:
            self.xvfb.stop()
        if not keep:
            shutil.rmtree(self.folder, ignore_errors=True)

    def logs(self):
        text = []
        for child in self.children:
            text.append("---- %s (%s) ----\n%s" % (child.name, child.log_path, child.output()[-4000:]))
        return "\n".join(text)


# ---- what goes over the wire ---------------------------------------------------

SENT = re.compile(r"^sent (?:\(burst\) )?transponder (\d+)\s+time (\d+)\.(\d{3}) s")
RECORD = re.compile(r"^transponder (\d{7})\s+lap \S+\s+\[([0-9A-F ]+)\]$")


def lap_record(transponder, lap_ms):
    """The bytes the bridge sends for a passing: STX, seven digits of the transponder
    number, the lap as minutes, two digits of seconds and four of ten-thousandths, ETX."""
    minutes, rest = divmod(lap_ms, 60000)
    lap = "%d%02d%04d" % (minutes, rest // 1000, (rest % 1000) * 10)
    return b"\x02" + (b"%07d" % (transponder % 1000000)) + lap.encode() + b"\x03"


def expected_records(sim_lines):
    """The lap record of every passing the simulator sent, in order, for one run that
    saw them all: 0 for each transponder's first passing, then the time since its last."""
    last = {}
    records = []
    for line in sim_lines:
        match = SENT.match(line)
        if not match:
            continue
        transponder = int(match.group(1))
        at = int(match.group(2)) * 1000 + int(match.group(3))
        lap = at - last[transponder] if transponder in last else 0
        last[transponder] = at
        records.append(lap_record(transponder, max(lap, 0)))
    return records


def monitor_records(monitor_lines):
    """The records the monitor received, as bytes, in order; fails on anything malformed."""
    records = []
    for line in monitor_lines:
        if line.startswith("MALFORMED"):
            raise Failure("the monitor flagged a record: " + line)
        match = RECORD.match(line)
        if match:
            records.append(bytes(int(h, 16) for h in match.group(2).split()))
    return records


def run_case(name, case, make_session, keep=False):
    """Runs one case in a session from `make_session()` and returns the exit status:
    0 passed, 1 failed (the case's folder is kept and the children's logs printed),
    SKIP skipped. A stop from ctest (timeout) still ends the X server and the peers."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(1))
    session = None
    failed = True
    try:
        session = make_session()
        case(session)
        failed = False
        print("PASS %s" % name)
        return 0
    except Skip as skip:
        failed = False
        print("SKIP %s: %s" % (name, skip))
        return SKIP
    except Exception:
        traceback.print_exc()
        if session is not None:
            print(session.logs())
            print("FAIL %s: its folder is kept: %s" % (name, session.folder))
        return 1
    finally:
        if session is not None:
            session.close(keep=failed or keep)
