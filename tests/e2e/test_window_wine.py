#!/usr/bin/env python3
"""End-to-end cases of the real VavizodudOd.exe under Wine: the Windows window on
Xvfb, driven with clicks and keys, between the Linux decoder simulator and the
lap-display monitor. The monitor's pseudo-terminal (and a serial decoder's) is a COM
port of the Wine prefix; a network decoder is reached over loopback TCP.

    test_window_wine.py --case NAME --exe VavizodudOd.exe --tools DIR --work DIR --prefix DIR

The prefix is made on first use, with the fonts Wine's dialogs need; cases that share
it must not run at the same time. Exit status 0 passed, 1 failed, 77 skipped (no Wine,
Xvfb or xdotool, or the Linux tools not built).
"""

import fcntl
import glob
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True

from harness import cases
from harness.cases import TCP_PAIR_FIRST, serial_pair, tcp_pair
from harness.journal import check_journal, events, printed_rows, record_bytes
from harness.process import Failure, Skip, wait_for
from harness.records import check_run, wait_records
from harness.rig import main, require_tools
from harness.window import PORT_LIST_FIRST, Session
from harness.wine import DosDevices

WINE = os.environ.get("VAVI_WINE", "/usr/lib/wine/wine64")
FONTS = "/usr/share/wine/fonts"


def wine_env(prefix, display=None):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d;mscoree=d;mshtml=d")
    env.pop("WAYLAND_DISPLAY", None)
    # Wine writes Windows file names to Linux in the locale's character set; only UTF-8
    # holds a folder named in any script (as cmake/wine-run.sh sees to for the tests).
    ctype = env.get("LC_ALL") or env.get("LC_CTYPE") or env.get("LANG") or ""
    if "utf-8" not in ctype.lower() and "utf8" not in ctype.lower():
        env["LC_ALL"] = "C.UTF-8"
    if display:
        env["DISPLAY"] = display
    else:
        env.pop("DISPLAY", None)
    return env


def make_prefix(prefix):
    """A Wine prefix with the fonts dialogs are drawn in; made once, under a lock."""
    if not os.access(WINE, os.X_OK):
        raise Skip("Wine is not installed (%s)" % WINE)
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(prefix, ".made")):
            return
        env = wine_env(prefix)
        subprocess.run([WINE, "wineboot.exe", "-i"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        subprocess.run(["wineserver", "-w"], env=env, timeout=120)
        fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
        os.makedirs(fonts, exist_ok=True)
        for font in glob.glob(os.path.join(FONTS, "*")):
            shutil.copy(font, fonts)
        open(os.path.join(prefix, ".made"), "w").close()


class WineSession(Session):
    """A case of the Windows program: its own folder with the .exe, the shared prefix,
    COM ports of the prefix leading to the case's pseudo-terminals."""

    PROGRAM = "VavizodudOd.exe"
    SHOW_TIMEOUT = 90
    SETTLE = 1.0
    # Windows' edit fields know no Ctrl+A.
    SELECT_ALL = ("Home", "shift+End")
    PORT_LIST_CLICK = PORT_LIST_FIRST
    # Wine 8 passes FlashWindowEx on to no window manager state that a case could see
    # (docs/windows.md, checked only on paper).
    ATTENTION_SEEN = False

    def __init__(self, case, exe, tools_dir, work_root, prefix, end_session=None):
        make_prefix(prefix)
        super().__init__(case, exe, tools_dir, work_root)
        self.prefix = prefix
        self.end_session_exe = end_session
        self.dosdevices = DosDevices(prefix)
        self.published = []
        # The journal goes to %LOCALAPPDATA%\VavizodudOd of the prefix's user: Wine sets
        # the variable from the prefix's registry, whatever the environment says. The
        # cases take turns in the prefix, so each starts with no journal there and reads
        # its own afterwards.
        profiles = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local"))
        if len(profiles) != 1:
            raise Failure("expected one user profile in the prefix, found %r" % profiles)
        self.journal_dir = os.path.join(profiles[0], "VavizodudOd")
        shutil.rmtree(self.journal_dir, ignore_errors=True)
        # A server of an earlier case may still serve another display.
        subprocess.run(["wineserver", "-k"], env=wine_env(prefix), stderr=subprocess.DEVNULL)

    def move_app(self, name):
        """Puts the program's folder (its settings file and ports folder with it) under
        another name."""
        moved = os.path.join(self.folder, name)
        os.rename(self.app_dir, moved)
        self.app_dir = moved
        self.program = os.path.join(moved, self.PROGRAM)
        self.settings_file = os.path.join(moved, "VavizodudOd.TOL")
        self.ports_dir = os.path.join(moved, "ports")

    def publish(self, com):
        """COM<com> of the prefix is the pseudo-terminal the case's peer published."""
        self.dosdevices.link(com, os.readlink(os.path.join(self.ports_dir, "COM%d" % com)))
        self.published.append(com)

    def register_published_ports(self):
        """The published ports in SERIALCOMM, where a port's driver lists it on Windows
        (a link in dosdevices is Wine's way to name a device, which no driver announces).
        The key lives as long as the server, kept running until the case ends."""
        if not self.published:
            return
        env = wine_env(self.prefix)
        subprocess.run(["wineserver", "-p"], env=env, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lines = ["Windows Registry Editor Version 5.00", "", r"[HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM]"]
        lines += [r'"\\Device\\VaviE2E%d"="COM%d"' % (com, com) for com in self.published]
        reg = self.path("ports.reg")
        with open(reg, "w", newline="\r\n") as out:
            out.write("\n".join(lines) + "\n")
        # Output to a file: Wine's background processes started here inherit it and outlive
        # reg.exe, and would hold a pipe open.
        status, output = self.run_wine("reg-import", [WINE, "reg.exe", "import", "Z:" + reg.replace("/", "\\")], env)
        if status != 0:
            raise Failure("reg import of the published ports failed: %s" % output)

    def run_wine(self, name, argv, env):
        """Runs a Windows program to its end; its status and output."""
        log = self.path(name + ".log")
        with open(log, "wb") as out:
            status = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    timeout=120).returncode
        return status, open(log, "rb").read().decode(errors="replace").strip()

    def launch(self):
        self.register_published_ports()
        # Without a window manager, each Wine window is an X window of its client area.
        return self.spawn("window", [WINE, self.program], env=wine_env(self.prefix, self.xvfb.display),
                          cwd=self.app_dir)

    def end_session(self):
        """What Windows does at shutdown: WM_QUERYENDSESSION, WM_ENDSESSION, the process
        ended right after."""
        if not self.end_session_exe:
            raise Skip("end-session.exe was not given (--end-session)")
        status, output = self.run_wine("end-session", [WINE, self.end_session_exe, "VavizodudOd"],
                                       wine_env(self.prefix, self.xvfb.display))
        print(output, flush=True)
        if status != 0:
            raise Failure("end-session.exe failed: %s" % output)

    def type_address(self, address):
        for field, text in enumerate(address.split(".")):
            # The address control selects a field's text as it moves into it.
            self.x.key(*self.SELECT_ALL)
            self.x.type(text + ("." if field < 3 else ""))

    def message_box(self, fresh):
        boxes = [w for w in fresh if self.x.name(w) == "VavizodudOd"]
        if len(boxes) != 1:
            raise Failure("expected one message box, got %r" % fresh)
        return boxes[0]

    def dismiss_message_box(self, before, what):
        super().dismiss_message_box(before, what)
        time.sleep(1.0)
        if len(self.x.windows_named("VavizodudOd")) != 1:
            raise Failure("a second box followed the first")

    def stop(self):
        super().stop()
        subprocess.run(["wineserver", "-k"], env=wine_env(self.prefix), stderr=subprocess.DEVNULL)
        self.dosdevices.remove()


def case_tcp_run_lost_connection(s):
    """Records byte for byte over loopback TCP; the decoder killed: one "Lost
    Connection!" box, then idle: "Settings" opens its dialog and Start runs again."""
    decoder = tcp_pair()
    monitor, sim = cases.start_run(s, 5, decoder)
    check_run(sim, monitor, decoder.reached, count=4, lap_ms=cases.LAP_MS)
    sim = cases.lose_decoder_then_run_again(s, monitor, sim, decoder, TCP_PAIR_FIRST)
    wait_for("the bridge to hang up", lambda: decoder.left in sim.output())


def case_settings_in_any_folder(s):
    """The program unzipped in a folder whose name the ANSI code page (1252 under Wine
    here) cannot hold, as a Cyrillic or Chinese user name on an English system: no load
    error at start, and what was chosen in the dialogs reaches the file at EXIT."""
    s.move_app("\u0413\u043e\u043d\u043a\u0438 \u8d5b\u8f66 \U0001f3c1")  # "Гонки 赛车 🏁"
    cases.settings_saved_at_exit(s, 5)


def case_headless_console_run(s):
    """VavizodudOd.exe --headless as from a command prompt: a record reaches the monitor
    byte for byte and the journal's lines are printed as they come; asked to end, it ends
    with status 0, its ending said once, the run's stop printed and the settings file as
    it was. Wine 8 delivers no console control event to it (GenerateConsoleCtrlEvent
    fails with ERROR_INVALID_ACCESS on a console it made, and a SIGINT reaches no
    handler), so the end asked for here is taskkill's WM_CLOSE, which takes the same road
    from the handler on; Ctrl+C itself is checked only on paper (docs/windows.md). The
    program's hidden window needs a desktop, which every Windows session has and Wine
    makes only on a display: the case gives it the virtual one, and nothing is shown."""
    s.start_x()
    decoder = tcp_pair()
    monitor = s.start_monitor(9)
    sim = decoder.start(s)
    s.settings("set-int", "ComPortTolTx", 9, *decoder.settings())
    before = open(s.settings_file, "rb").read()
    s.register_published_ports()
    env = wine_env(s.prefix, s.xvfb.display)
    bridge = s.spawn("headless", [WINE, s.program, "--headless"], env=env, cwd=s.app_dir)

    def ended():
        if not bridge.running():
            raise Failure("the bridge ended with status %s:\n%s" % (bridge.proc.returncode, bridge.output()))
        return False
    wait_for('the bridge to reach the decoder ("%s")' % decoder.reached,
             lambda: decoder.reached in sim.output() or ended(), timeout=90)
    check_run(sim, monitor, decoder.reached, count=1, lap_ms=cases.LAP_MS)
    wait_for("the record sent printed", lambda: events(printed_rows(bridge.lines()), "record sent") or ended())
    if s.x.windows_named("VavizodudOd"):
        raise Failure("the bridge without a window showed one")

    status, output = s.run_wine("taskkill", [WINE, "taskkill.exe", "/im", s.PROGRAM], env)
    if status != 0:
        raise Failure("taskkill /im %s: status %s: %s" % (s.PROGRAM, status, output))
    status = bridge.wait()
    if status != 0 or bridge.output().count("ending (asked to close)") != 1:
        raise Failure("asked to close: status %s, expected 0 and its ending said once:\n%s" % (status, bridge.output()))
    found = check_journal(printed_rows(bridge.lines()), monitor, protocol=decoder.protocol)
    if open(s.settings_file, "rb").read() != before:
        raise Failure("the bridge without a window changed the settings file")
    return found


def case_headless_web(s):
    """VavizodudOd.exe --headless --web: its page answers /status.json with the program's
    version and the run, and its event stream brings a passing as it happens, the record
    in it the one the monitor received; asked to close, it ends with status 0."""
    s.start_x()
    decoder = tcp_pair()
    monitor = s.start_monitor(9)
    sim = decoder.start(s)
    s.settings("set-int", "ComPortTolTx", 9, *decoder.settings())
    s.register_published_ports()
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    env = wine_env(s.prefix, s.xvfb.display)
    bridge = s.spawn("headless", [WINE, s.program, "--headless", "--web", "127.0.0.1:%d" % port], env=env,
                     cwd=s.app_dir)

    def ended():
        if not bridge.running():
            raise Failure("the bridge ended with status %s:\n%s" % (bridge.proc.returncode, bridge.output()))
        return False
    wait_for("the bridge to serve its page", lambda: "serving the web page on 127.0.0.1:%d" % port in bridge.output()
             or ended(), timeout=90)
    wait_for('the bridge to reach the decoder ("%s")' % decoder.reached,
             lambda: decoder.reached in sim.output() or ended(), timeout=90)

    def status():
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            connection.request("GET", "/status.json")
            answer = connection.getresponse()
            if answer.status != 200 or answer.getheader("Content-Type") != "application/json" \
                    or answer.getheader("Cache-Control") != "no-store":
                raise Failure("/status.json: %s %r" % (answer.status, answer.getheaders()))
            return json.loads(answer.read())
        finally:
            connection.close()
    # The journal hands the run's start to the page a moment after the decoder is reached.
    state = wait_for("status.json to show the run", lambda: (lambda st: st if st["run"]["running"] else None)(status()))
    if state["version"] != s.project_version or state["run"]["decoder"] != "127.0.0.1:%d" % decoder.port:
        raise Failure("/status.json: %r" % state)

    def first_passing(text):
        """The first change of the stream that brings a passing, as its JSON."""
        for block in text.split(b"\n\n"):
            lines = block.split(b"\n")
            if b"event: change" in lines:
                data = json.loads(next(l for l in lines if l.startswith(b"data: "))[6:])
                if data["passings"]:
                    return data
        return None
    with socket.create_connection(("127.0.0.1", port), timeout=30) as stream:
        stream.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
        got = b""
        deadline = time.monotonic() + 60
        while first_passing(got[:got.rfind(b"\n\n")]) is None:
            if time.monotonic() > deadline:
                raise Failure("no passing came over the stream:\n%r" % got[-2000:])
            chunk = stream.recv(65536)
            if not chunk:
                raise Failure("the stream ended:\n%r" % got[-2000:])
            got += chunk
    passing = first_passing(got[:got.rfind(b"\n\n")])["passings"][-1]
    records = wait_records(monitor, passing["record"], "the passing's record on the monitor")
    if record_bytes(passing["display"]) != records[passing["record"] - 1]:
        raise Failure("the stream's record %r is not the display's %r" % (passing["display"],
                                                                         records[passing["record"] - 1]))

    status, output = s.run_wine("taskkill", [WINE, "taskkill.exe", "/im", s.PROGRAM], env)
    if status != 0:
        raise Failure("taskkill /im %s: status %s: %s" % (s.PROGRAM, status, output))
    if bridge.wait() != 0:
        raise Failure("asked to close: status %s:\n%s" % (bridge.proc.returncode, bridge.output()))
    return "status.json of %s, and passing %d over the stream" % (state["version"], passing["record"])


def run_answering(s, args, env, before):
    """Runs VavizodudOd.exe with `args` as a script that reads its answer would: standard
    output through a pipe, standard error into a file. Fails when a window shows
    meanwhile or it has not ended within a minute (Wine's first start on a new server is
    the slow part). Its status, standard output and standard error, line ends as Linux's."""
    err_path = s.path("answer%s.err" % "".join(a.strip("-") for a in args))
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([WINE, s.program] + args, env=env, cwd=s.app_dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=err)
        start = time.monotonic()
        while proc.poll() is None:
            shown = s.x.visible_windows() - before
            if shown or time.monotonic() - start > 60:
                proc.kill()
                proc.wait()
                raise Failure("%s: %s" % (args, "a window showed: %r" % shown if shown else "still running after 60 s"))
            time.sleep(0.05)
        try:
            out, _ = proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            proc.stdout.close()
            raise Failure("%s: its standard output did not end with it" % args)
    err_text = open(err_path, "rb").read().decode(errors="replace")
    return proc.returncode, out.decode(errors="replace").replace("\r\n", "\n"), err_text.replace("\r\n", "\n")


def case_command_line(s):
    """VavizodudOd.exe --help and --version as from a command prompt or a script: the usage
    naming the program, or its version line, on standard output and status 0; an unknown
    option refused on standard error, the same usage after it, status 2. None of them
    opens a window (the desktop is there, as on every Windows session) or makes a settings
    file.

    Standard output goes through a pipe: a GUI-subsystem program's output reaches one
    under Wine as on Windows (Wine hands a program started from Linux its Unix output).
    Standard error goes into a file: the first program of a new Wine server starts Wine's
    background processes (services.exe, winedevice.exe, plugplay.exe, svchost.exe,
    rpcss.exe), which keep the Unix standard error they were started with for Wine's own
    messages, so a pipe there would see its end only when the server ends. Their standard
    output is /dev/null, so the pipe ends with the program."""
    s.start_x()
    env = wine_env(s.prefix, s.xvfb.display)
    before = s.x.visible_windows()
    name = os.path.splitext(s.PROGRAM)[0]
    usage_line = "usage: %s [--headless] [--web ADDRESS:PORT]\n" % name

    status, out, err = run_answering(s, ["--help"], env, before)
    if status != 0 or not out.startswith(usage_line) or "--version" not in out:
        raise Failure("--help: status %s, expected 0 and the usage on standard output:\n%s\n---\n%s" % (status, out, err))
    usage = out

    status, out, err = run_answering(s, ["--version"], env, before)
    expected = "%s (VavizodudOd) %s\n" % (name, s.project_version)
    if status != 0 or out != expected:
        raise Failure("--version: status %s, expected 0 and %r on standard output, got %r:\n%s" % (status, expected,
                                                                                               out, err))

    status, out, err = run_answering(s, ["--bogus"], env, before)
    expected = "%s: unknown option --bogus\n%s" % (name, usage)
    if status != 2 or out or not err.startswith(expected):
        raise Failure("--bogus: status %s, expected 2, nothing on standard output and %r on standard error; got "
                      "%r and %r" % (status, expected, out, err))

    if os.path.exists(s.settings_file):
        raise Failure("answering its command line made a settings file")
    return "%d lines of usage" % len(usage.splitlines())


CASES = {
    "tcp_run_lost_connection": case_tcp_run_lost_connection,
    # A Tranx-2.5 decoder on a COM port of its own: records byte for byte.
    "serial_decoder": lambda s: cases.record_run(s, 6, serial_pair(), count=4),
    # A scoring program's RMonitor feed on a COM port, and a P3 decoder that sees every
    # second car twice over TCP with the minimum lap set: only the laps reach the display.
    "rmonitor_serial_decoder": lambda s: cases.record_run(s, 6, serial_pair("rmonitor"), count=4),
    "p3_doubled_minimum_lap": lambda s: cases.doubled_run(s, 5, tcp_pair("p3", *cases.DOUBLED,
                                                                          settings=cases.MIN_LAP), count=4),
    # Settings chosen in both dialogs and both lists are in the file after EXIT.
    "settings_saved_at_exit": lambda s: cases.settings_saved_at_exit(s, 5),
    # The session ends while a run goes on: the choice made in the window is in the file.
    "saved_at_session_end": lambda s: cases.settings_saved_at_session_end(s, 7, WineSession.end_session),
    "lost_connection_behind_another_program": lambda s: cases.lost_connection_behind_another_program(s, 8),
    "settings_in_any_folder": case_settings_in_any_folder,
    "headless_console_run": case_headless_console_run,
    "headless_web": case_headless_web,
    "command_line": case_command_line,
}


def add_options(parser):
    parser.add_argument("--exe", required=True, help="VavizodudOd.exe")
    parser.add_argument("--prefix", required=True, help="the Wine prefix the cases share")
    parser.add_argument("--end-session", help="end-session.exe, for the case that ends the session")
    parser.add_argument("--project-version", help="the version the program says it is (--version)")


def make_session(case, args):
    require_tools(args.tools, ("decoder-sim", "tx-monitor", "vavi-settings"))
    session = WineSession(case, args.exe, args.tools, args.work, args.prefix, args.end_session)
    session.project_version = args.project_version
    return session


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, make_session, add_options))
