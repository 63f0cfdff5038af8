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
import subprocess
import sys
import time

# The source tree stays clean of compiled files.
sys.dont_write_bytecode = True

from harness import cases
from harness.cases import TCP_PAIR_FIRST, TcpDecoder, serial_pair, tcp_pair
from harness.process import Failure, Skip
from harness.records import check_run
from harness.rig import main
from harness.window import SETTINGS, Session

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


def case_settings_lost_when_killed(s):
    before = cases.change_settings_in_dialogs(s, 201)
    s.window.signal(signal.SIGKILL)
    s.window.wait()
    cases.check_unchanged(s, before, "although the window was killed")


CASES = {
    "tranx2_over_tcp": lambda s: cases.record_run(s, 201, tcp_pair(), count=6, first=TCP_PAIR_FIRST),
    "tranx25_over_serial": lambda s: cases.record_run(s, 202, serial_pair(), count=6),
    "lost_connection": case_lost_connection,
    "settings_saved_at_exit": lambda s: cases.settings_saved_at_exit(s, 201),
    "settings_lost_when_killed": case_settings_lost_when_killed,
}


def add_options(parser):
    parser.add_argument("--window", required=True, help="the VavizodudOd executable")
    parser.add_argument("--locale", help="run the program and its peers in this locale (say de_DE.UTF-8)")


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, lambda case, args: QtSession(case, args.window, args.tools, args.work,
                                                              locale=args.locale), add_options))
