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

import argparse
import os
import signal
import sys
import time

# The source tree stays clean of compiled files.
sys.dont_write_bytecode = True

from harness import (SETTINGS, SET_TX_PORT, SKIP, Failure, Session, Skip, expected_records, lap_record,
                     monitor_records, run_case, wait_for)

TRANX2 = 3
TRANX25 = 4
NETWORK = 0
SERIAL = 1

# Laps with a fraction: a time read without its decimals shows at once (2.000 s laps,
# say, would come out right even with every fraction lost).
LAP = "2.27"
LAP_MS = 2270


def at_least(count, records_of):
    def check():
        records = records_of()
        return records if len(records) >= count else None
    return check


def lines_after(lines, marker):
    """The lines after the last one that starts with `marker`."""
    starts = [i for i, line in enumerate(lines) if line.startswith(marker)]
    return lines[starts[-1] + 1:] if starts else []


def check_run(sim, monitor, connected, count=6, lap_ms=LAP_MS):
    """Waits for `count` records and checks them byte for byte against what the
    simulator sent since the bridge connected; returns them."""
    records = wait_for("%d lap records on the monitor" % count, at_least(count, lambda: monitor_records(monitor.lines())))
    expected = expected_records(lines_after(sim.lines(), connected))
    if records != expected[:len(records)]:
        raise Failure("records differ from what the simulator sent\n got      %r\n expected %r" %
                      (records, expected[:len(records)]))
    # The same fact in plain bytes: each transponder's first passing of the run has
    # lap 0, every later one the fixed lap of the simulator.
    first = {}
    for record in records:
        transponder = int(record[1:8])
        if transponder not in first:
            first[transponder] = record
            if record != b"\x02" + b"%07d" % transponder + b"0000000\x03":
                raise Failure("first record of %d is %r" % (transponder, record))
        elif record != lap_record(transponder, lap_ms):
            raise Failure("lap record of %d is %r" % (transponder, record))
    return records


def final_check(sim, monitor, connected):
    """After the run: every record the monitor got, in order, matches what was sent."""
    records = monitor_records(monitor.lines())
    expected = expected_records(lines_after(sim.lines(), connected))
    if records != expected[:len(records)]:
        raise Failure("records after the run differ\n got      %r\n expected %r" % (records, expected[:len(records)]))


def case_tranx2_over_tcp(s):
    s.start_x()
    monitor = s.start_monitor(201)
    sim, port = s.start_simulator("--protocol", "tranx2", "--tcp", 0, "--transponders", 2, "--first", 1234,
                                  "--lap", LAP, "--spread", 0, "--status", 1)
    s.settings("set-int", "ComPortTolTx", 201, "set-int", "ComType", NETWORK, "set-int", "ProtocolType", TRANX2,
               "set-string", "IPAddress", "127.0.0.1", "set-int", "IPPort", port)
    s.start_window()
    s.press_start()
    wait_for("the bridge to connect", lambda: "bridge connected" in sim.output())
    records = check_run(sim, monitor, "bridge connected")
    assert records[0] in (b"\x020001234" b"0000000\x03", b"\x020001235" b"0000000\x03"), records[0]
    status = s.exit_normally()
    if status != 0:
        raise Failure("the window ended with status %d" % status)
    wait_for("the bridge to hang up", lambda: "bridge disconnected" in sim.output())
    final_check(sim, monitor, "bridge connected")


def case_tranx25_over_serial(s):
    s.start_x()
    monitor = s.start_monitor(202)
    sim, _ = s.start_simulator("--protocol", "tranx25", "--com", 7, "--ports-dir", s.ports_dir,
                               "--transponders", 2, "--first", 987654, "--lap", LAP, "--spread", 0, "--status", 1)
    s.settings("set-int", "ComPortTolTx", 202, "set-int", "ComType", SERIAL, "set-int", "ProtocolType", TRANX25,
               "set-int", "ComPortDec", 7)
    s.start_window()
    s.press_start()
    wait_for("the bridge to open COM7", lambda: "bridge opened COM7" in sim.output())
    check_run(sim, monitor, "bridge opened COM7")
    status = s.exit_normally()
    if status != 0:
        raise Failure("the window ended with status %d" % status)
    wait_for("the bridge to close COM7", lambda: "bridge closed COM7" in sim.output())
    final_check(sim, monitor, "bridge opened COM7")


def case_lost_connection(s):
    s.start_x()
    monitor = s.start_monitor(203)
    sim_args = ("--protocol", "tranx2", "--transponders", 1, "--first", 4321, "--lap", 1, "--spread", 0)
    sim, port = s.start_simulator("--tcp", 0, *sim_args)
    s.settings("set-int", "ComPortTolTx", 203, "set-int", "ComType", NETWORK, "set-int", "ProtocolType", TRANX2,
               "set-string", "IPAddress", "127.0.0.1", "set-int", "IPPort", port)
    s.start_window()
    s.press_start()
    wait_for("the bridge to connect", lambda: "bridge connected" in sim.output())
    check_run(sim, monitor, "bridge connected", count=2, lap_ms=1000)

    # While it runs, "Settings" is disabled: a click opens nothing.
    before = s.x.visible_windows()
    s.click_main(SETTINGS)
    time.sleep(2.0)
    if s.x.visible_windows() - before:
        raise Failure('"Settings" opened a window while the bridge runs')

    before = s.x.visible_windows()
    sim.signal(signal.SIGKILL)
    sim.wait()
    fresh = s.new_windows(before, 'the "Lost Connection!" message box')
    time.sleep(0.5)
    fresh = sorted(s.x.visible_windows() - before)
    if len(fresh) != 1:
        raise Failure("expected one message box, got windows %r" % fresh)
    box = fresh[0]
    if s.x.name(box) != "VavizodudOd" or s.x.transient_for(box) != s.main:
        raise Failure("window %d (%r, owner %r) is not the bridge's message box" %
                      (box, s.x.name(box), s.x.transient_for(box)))
    s.x.focus(box)
    s.x.key("Return")
    s.wait_gone(box, "the message box to close")

    # Idle again: "Settings" opens its dialog.
    dialog = s.open_dialog(SETTINGS, "TCP/IP Settings")
    s.x.key("Escape")
    s.wait_gone(dialog, '"TCP/IP Settings" to close')

    # The decoder is back on the same port: "Start" starts a new run.
    already = len(monitor_records(monitor.lines()))
    sim2, _ = s.start_simulator("--tcp", port, *sim_args)
    s.press_start()
    wait_for("the bridge to connect again", lambda: "bridge connected" in sim2.output())
    records = wait_for("records of the new run",
                       at_least(already + 2, lambda: monitor_records(monitor.lines())))
    if records[already] != b"\x020004321" b"0000000\x03":
        raise Failure("the new run began with %r" % records[already])
    status = s.exit_normally()
    if status != 0:
        raise Failure("the window ended with status %d" % status)


def make_serial_port(s, com):
    """A pty published as COM<com> beside the program, for "Select Port" to list."""
    master, slave = os.openpty()
    os.makedirs(s.ports_dir, exist_ok=True)
    os.symlink(os.ttyname(slave), os.path.join(s.ports_dir, "COM%d" % com))
    return master, slave


INITIAL = ("set-int", "ComPortTolTx", 201, "set-int", "ComType", SERIAL, "set-int", "ProtocolType", 2,
           "set-int", "ComPortDec", 0)


def change_settings_in_dialogs(s):
    s.choose_protocol(TRANX25)
    s.choose_com_type(NETWORK)
    s.set_tcpip("10.1.2.3", 5124)
    s.choose_last_port(SET_TX_PORT)


def read_back(s):
    return {
        "ComPortTolTx": s.settings("get-int", "ComPortTolTx").strip(),
        "ComType": s.settings("get-int", "ComType").strip(),
        "ProtocolType": s.settings("get-int", "ProtocolType").strip(),
        "IPAddress": s.settings("get-string", "IPAddress").strip(),
        "IPPort": s.settings("get-int", "IPPort").strip(),
    }


def case_settings_saved_at_exit(s):
    s.start_x()
    pty = make_serial_port(s, 99)
    s.settings(*INITIAL)
    before = open(s.settings_file, "rb").read()
    s.start_window()
    change_settings_in_dialogs(s)
    # Nothing reaches the file before the window closes.
    if open(s.settings_file, "rb").read() != before:
        raise Failure("the settings file changed while the window runs:\n" + "\n".join(s.settings_dump()))
    status = s.exit_normally()
    if status != 0:
        raise Failure("the window ended with status %d" % status)
    got = read_back(s)
    want = {"ComPortTolTx": "99", "ComType": "0", "ProtocolType": "4", "IPAddress": "10.1.2.3", "IPPort": "5124"}
    if got != want:
        raise Failure("saved settings %r, expected %r\n%s" % (got, want, "\n".join(s.settings_dump())))
    for fd in pty:
        os.close(fd)


def case_settings_lost_when_killed(s):
    s.start_x()
    pty = make_serial_port(s, 99)
    s.settings(*INITIAL)
    before = open(s.settings_file, "rb").read()
    s.start_window()
    change_settings_in_dialogs(s)
    s.window.signal(signal.SIGKILL)
    s.window.wait()
    if open(s.settings_file, "rb").read() != before:
        raise Failure("the settings file changed although the window was killed:\n" + "\n".join(s.settings_dump()))
    for fd in pty:
        os.close(fd)


CASES = {
    "tranx2_over_tcp": case_tranx2_over_tcp,
    "tranx25_over_serial": case_tranx25_over_serial,
    "lost_connection": case_lost_connection,
    "settings_saved_at_exit": case_settings_saved_at_exit,
    "settings_lost_when_killed": case_settings_lost_when_killed,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--window", required=True, help="the VavizodudOd executable")
    parser.add_argument("--tools", required=True, help="folder with decoder-sim, tx-monitor and vavi-settings")
    parser.add_argument("--work", required=True, help="folder for the cases' own folders")
    parser.add_argument("--keep", action="store_true", help="keep the case's folder even when it passes")
    parser.add_argument("--locale", help="run the program and its peers in this locale (say de_DE.UTF-8)")
    args = parser.parse_args()

    return run_case(args.case, CASES[args.case],
                    lambda: Session(args.case, args.window, args.tools, args.work, locale=args.locale), args.keep)


if __name__ == "__main__":
    sys.exit(main())
