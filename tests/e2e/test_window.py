#!/usr/bin/env python3
"""End-to-end cases of the real VavizodudOd program: a real window under Xvfb, driven
with clicks and keys, between the decoder simulator and the lap-display monitor.

    test_window.py --case NAME --window PATH --tools DIR --work DIR [--locale de_DE.UTF-8]

With --locale the program and its peers run in that locale, as on a desktop set to it
(the locale is built with localedef when the machine lacks it). Exit status 0 passed,
1 failed, 77 skipped (no Xvfb or xdotool, or a locale that cannot be built). A failed
case keeps its folder (logs, settings file, last screen) under --work and prints the
child logs.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time

# The source tree stays clean of compiled files.
sys.dont_write_bytecode = True

from harness import cases
from harness.cases import TCP_PAIR_FIRST, TcpDecoder, serial_pair, tcp_pair
from harness.journal import read_journal
from harness.process import Failure, Skip, wait_for
from harness.records import check_run
from harness.rig import main
from harness.window import EXIT, SETTINGS, DialogUnits, Session, WindowManagerMessages

# Builds the locales the cases may run under (tests/build_test_locales.sh).
LOCALE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "build_test_locales.sh")


class QtSession(Session):
    """The Qt window on Linux. With `locale` (say "de_DE.UTF-8") the program and its
    peers run in that locale, as for a user whose desktop is set to it."""

    def __init__(self, case, window_binary, tools_dir, work_root, locale=None):
        super().__init__(case, window_binary, tools_dir, work_root)
        self.locale = locale
        if locale:
            self.locale_dir = os.environ.get("VAVI_TEST_LOCALES") or os.path.join(self.folder, "locales")
            result = subprocess.run(["sh", LOCALE_SCRIPT, self.locale_dir, locale], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=120)
            if result.returncode != 0:
                shutil.rmtree(self.folder, ignore_errors=True)
                raise Skip("the locale %s cannot be built here:\n%s" % (locale, result.stdout.decode(errors="replace")))
            # What a desktop session sets; LOCPATH finds the locale built for the tests.
            self.extra_env = {"LOCPATH": self.locale_dir, "LANG": locale, "LC_ALL": locale}
        self.runtime_dir = os.path.join(self.folder, "runtime")
        os.makedirs(self.runtime_dir, mode=0o700)
        # The journal goes into the case's folder, as into a user's state folder.
        self.state_dir = os.path.join(self.folder, "state")
        self.journal_dir = os.path.join(self.state_dir, "vavizodudod")

    def launch(self):
        env = dict(self.x.env, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=self.runtime_dir, NO_AT_BRIDGE="1",
                   XDG_STATE_HOME=self.state_dir)
        return self.spawn("window", [self.program], env=env, cwd=self.folder)

    def start_window(self):
        main_window = super().start_window()
        if self.locale:
            # The toolkit switched the process to the user's locale: its files are mapped.
            numeric = os.path.join(self.locale_dir, self.locale, "LC_NUMERIC")
            maps = open("/proc/%d/maps" % self.window.pid).read()
            if numeric not in maps:
                raise Failure("the window did not take the locale %s (%s is not mapped)" % (self.locale, numeric))
        return main_window

    def message_box(self, fresh):
        # The box is the only new window, and the window manager hint names its owner.
        if len(fresh) != 1:
            raise Failure("expected one message box, got windows %r" % fresh)
        box = fresh[0]
        if self.x.name(box) != "VavizodudOd" or self.x.transient_for(box) != self.main:
            raise Failure("window %d (%r, owner %r) is not the bridge's message box" %
                          (box, self.x.name(box), self.x.transient_for(box)))
        return box


def case_lost_connection(s):
    decoder = TcpDecoder("--transponders", 1, "--first", 4321, "--lap", 1, "--spread", 0)
    monitor, sim = cases.start_run(s, 203, decoder)
    check_run(sim, monitor, decoder.reached, count=2, lap_ms=1000)

    # While it runs, "Settings" is disabled: a click opens nothing.
    before = s.x.visible_windows()
    s.click_main(SETTINGS)
    time.sleep(2.0)
    if s.x.visible_windows() - before:
        raise Failure('"Settings" opened a window while the bridge runs')

    cases.lose_decoder_then_run_again(s, monitor, sim, decoder, [b"\x020004321" b"0000000\x03"])


class SilentDecoder:
    """A decoder address that never answers: a listener whose backlog is full and that
    accepts nothing, so the system drops every further connection request and the bridge's
    connect waits for its bound (21 s)."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.fillers = []
        for _ in range(2):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", self.port))
            self.fillers.append(filler)
        time.sleep(0.1)

    def close(self):
        for sock in self.fillers + [self.listener]:
            sock.close()


def case_start_waits_for_a_silent_decoder(s):
    """Pressing "Start" against a decoder that never answers: while the bridge waits for it the
    window answers the window manager's pings within 1 s and takes no click ("EXIT" clicked
    meanwhile does nothing); the close box then ends it at once, with no box, the settings
    saved."""
    decoder = SilentDecoder()
    try:
        s.start_x()
        s.start_monitor(204)
        s.settings("set-int", "ComPortTolTx", 204, "set-int", "ComType", cases.NETWORK, "set-int", "ProtocolType",
                   cases.TRANX2, "set-string", "IPAddress", "127.0.0.1", "set-int", "IPPort", decoder.port)
        s.start_window()
        wm = WindowManagerMessages(s.x.env["DISPLAY"])
        try:
            if wm.ping(s.main) is None:
                raise Failure("the idle window did not answer a ping")
            before = s.x.visible_windows()
            s.press_start()
            time.sleep(0.5)
            answers = []
            for _ in range(8):
                answers.append(wm.ping(s.main))
                time.sleep(0.3)
            if any(a is None or a >= 1.0 for a in answers):
                raise Failure("pings while Start waits were answered after %r s" % answers)
            s.click_main(EXIT)
            time.sleep(1.0)
            if not s.window.running():
                raise Failure('"EXIT" clicked while Start waits ended the window')
            if s.x.visible_windows() - before:
                raise Failure("a window came while Start waits: %r" % sorted(s.x.visible_windows() - before))
            closed = time.monotonic()
            wm.close_box(s.main)
            status = s.window.wait()
            took = time.monotonic() - closed
        finally:
            wm.close()
    finally:
        decoder.close()
    if status != 0:
        raise Failure("the program ended with status %d" % status)
    if took >= 2.0:
        raise Failure("the close box took %.1f s to end the window" % took)
    print("pings answered in %s s, closed in %.2f s" % (", ".join("%.3f" % a for a in answers), took))
    if s.settings("get-int", "IPPort").strip() != str(decoder.port):
        raise Failure("the settings were not saved:\n" + "\n".join(s.settings_dump()))


# "Minimum lap..." in the window's context menu: the entries after "Minimize" and "Close".
MINIMUM_LAP_ENTRY = 4
# Where a right click on the window opens its menu: between the two groups, on no control.
EMPTY_SPOT = (150, 51, 20, 2)
MINLAP_SIZE = (210, 74)
MINLAP_FIELD = (7, 31, 56, 14)


def case_minimum_lap_from_the_menu(s):
    """The minimum lap set as an operator sets it: a right click on the window, "Minimum
    lap..." from its menu, a number of seconds typed and Enter. An hour and more is
    refused in a box and the dialog stays; one second is taken, stored at once, and a P3
    decoder that sees every second car twice then gets only its laps to the display, each
    doubled detection a short lap in the journal. After EXIT the file holds the minimum."""
    decoder = cases.tcp_pair("p3", *cases.DOUBLED)
    s.start_x()
    monitor = s.start_monitor(206)
    sim = decoder.start(s)
    s.settings("set-int", "ComPortTolTx", 206, *decoder.settings())
    s.start_window()

    before = s.x.visible_windows()
    s.x.click(s.main, *s.du.centre(*EMPTY_SPOT), button=3)
    menu = s.new_windows(before, "the window's menu")[0]
    time.sleep(s.SETTLE)
    s.x.key(*(["Down"] * MINIMUM_LAP_ENTRY), "Return")
    s.wait_gone(menu, "the menu to close")
    dialog = wait_for('the "Minimum Lap" dialog', lambda: s._one(s.x.windows_named("Minimum Lap")))
    time.sleep(s.SETTLE)
    du = DialogUnits(s.x.geometry(dialog), *MINLAP_SIZE)
    s.x.click(dialog, *du.centre(*MINLAP_FIELD))
    s.x.key(*s.SELECT_ALL)
    s.x.type("4000")
    before = s.x.visible_windows()
    s.x.key("Return")
    # The box is over the dialog and belongs to it.
    box = s.new_windows(before, "the box that refuses an hour and more")[0]
    time.sleep(s.SETTLE)
    if s.x.name(box) != "VavizodudOd" or s.x.transient_for(box) != dialog:
        raise Failure("window %d (%r, owner %r) is not the dialog's box" % (box, s.x.name(box), s.x.transient_for(box)))
    s.x.focus(box)
    s.x.key("Return")
    s.wait_gone(box, "the box to close")
    if dialog not in s.x.visible_windows():
        raise Failure("the dialog closed on a minimum it refused")
    s.x.focus(dialog)
    s.x.click(dialog, *du.centre(*MINLAP_FIELD))
    s.x.key(*s.SELECT_ALL)
    s.x.type("1")
    s.x.screenshot(s.path("minimum-lap.png"), dialog)
    s.x.key("Return")
    s.wait_gone(dialog, '"Minimum Lap" to close')

    s.press_start()
    wait_for('the bridge to reach the decoder ("%s")' % decoder.reached, lambda: decoder.reached in sim.output())
    check_run(sim, monitor, decoder.reached, count=6, lap_ms=cases.LAP_MS, min_lap_ms=cases.MIN_LAP_MS)
    s.exit_normally()
    short = cases.check_short_laps(read_journal(s.journal_dir), cases.MIN_LAP_MS, cases.DOUBLED_GAP_MS)
    stored = s.settings("get-int", "MinLapMs").strip()
    if stored != str(cases.MIN_LAP_MS):
        raise Failure("MinLapMs %s in the file, expected %d" % (stored, cases.MIN_LAP_MS))
    return "6 records, %d short laps kept off the display" % short


def case_settings_lost_when_killed(s):
    before = cases.change_settings_in_dialogs(s, 201)
    s.window.signal(signal.SIGKILL)
    s.window.wait()
    cases.check_unchanged(s, before, "although the window was killed")


def case_saved_at_sigterm(s):
    """SIGTERM, as a logout or shutdown sends it, while a run goes on: as EXIT, status 0."""
    cases.settings_saved_at_session_end(s, 204, lambda s: s.window.signal(signal.SIGTERM))
    if s.window.proc.returncode != 0:
        raise Failure("the program ended with status %d" % s.window.proc.returncode)


CASES = {
    "tranx2_over_tcp": lambda s: cases.record_run(s, 201, tcp_pair(), count=6, first=TCP_PAIR_FIRST),
    "tranx25_over_serial": lambda s: cases.record_run(s, 202, serial_pair(), count=6),
    "p3_over_tcp": lambda s: cases.record_run(s, 206, tcp_pair("p3"), count=6, first=TCP_PAIR_FIRST),
    "rmonitor_over_serial": lambda s: cases.record_run(s, 207, serial_pair("rmonitor", 8), count=6),
    "rmonitor_over_tcp_doubled": lambda s: cases.doubled_run(s, 208, tcp_pair("rmonitor", *cases.DOUBLED,
                                                                              settings=cases.MIN_LAP), count=6),
    "minimum_lap_from_the_menu": case_minimum_lap_from_the_menu,
    "lost_connection": case_lost_connection,
    "settings_saved_at_exit": lambda s: cases.settings_saved_at_exit(s, 201),
    "settings_lost_when_killed": case_settings_lost_when_killed,
    "saved_at_sigterm": case_saved_at_sigterm,
    "lost_connection_behind_another_program": lambda s: cases.lost_connection_behind_another_program(s, 205),
    "start_waits_for_a_silent_decoder": case_start_waits_for_a_silent_decoder,
}


def add_options(parser):
    parser.add_argument("--window", required=True, help="the VavizodudOd executable")
    parser.add_argument("--locale", help="run the program and its peers in this locale (say de_DE.UTF-8)")


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, lambda case, args: QtSession(case, args.window, args.tools, args.work,
                                                              locale=args.locale), add_options))
