#!/usr/bin/env python3
"""End-to-end cases of `VavizodudOd --headless`, the bridge without a window: the real
program, with no display at all, between the decoder simulator and the lap-display
monitor, and its command line.

    test_headless.py --case NAME --program PATH --project-version V --tools DIR --work DIR

Each case runs in a folder of its own (the program linked in with its settings file and
ports folder beside it), so ctest may run them side by side. Exit status 0 passed, 1
failed, 77 skipped.
"""

import fcntl
import os
import re
import signal
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True

from harness import captures
from harness.cases import DOUBLED, DOUBLED_GAP_MS, LAP_MS, MIN_LAP, MIN_LAP_MS, P3, RMONITOR, TCP_PAIR_FIRST, TRANX2, \
    TcpDecoder, check_short_laps, serial_pair, tcp_pair
from harness.journal import BACK, RUN_STOP, check_journal, events, printed_rows, read_journal
from harness.process import TIMEOUT, Failure, wait_for
from harness.records import check_laps, check_run, expected_records, final_check, lines_after, monitor_records, \
    wait_records
from harness.rig import Rig, main, require_tools

# What the program prints when it has a run going, and as it ends.
RUNNING = "running: decoder "
ENDING = "ending ("


class HeadlessRig(Rig):
    """The program linked into the case's app/ folder, its settings file and ports folder
    beside it, with no display in its environment."""

    def __init__(self, case, program, tools_dir, work_root):
        require_tools(tools_dir, ["decoder-sim", "tx-monitor", "vavi-settings"])
        super().__init__(case, tools_dir, work_root)
        self.install_program(program, "VavizodudOd")
        os.makedirs(self.ports_dir)
        self.bridge = None

    def env(self):
        env = dict(os.environ, XDG_STATE_HOME=self.path("state"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        return env

    def settings(self, *commands):
        result = subprocess.run([self.tool("vavi-settings"), self.settings_file] + [str(c) for c in commands],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        if result.returncode != 0:
            raise Failure("vavi-settings %s: %s" % (" ".join(map(str, commands)), result.stderr.decode()))

    def start_bridge(self, *args, stdout=None):
        self.bridge = self.spawn("headless", [self.program, "--headless"] + list(args), env=self.env(),
                                 cwd=self.folder, stdout=stdout)
        return self.bridge

    def run_program(self, *args, env=None, program=None):
        """The program (or `program`, a link to it) to its end: (status, output)."""
        result = subprocess.run([program or self.program] + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=env or self.env(), cwd=self.folder, timeout=TIMEOUT)
        return result.returncode, result.stdout.decode("latin-1")


def start_headless_run(s, tx_com, decoder):
    """The monitor, the decoder, settings naming both, and the bridge started until it
    reaches the decoder. Returns (monitor, simulator, the settings file's bytes)."""
    monitor = s.start_monitor(tx_com)
    sim = decoder.start(s)
    s.settings("set-int", "ComPortTolTx", tx_com, *decoder.settings())
    before = open(s.settings_file, "rb").read()
    s.start_bridge()
    wait_for('the bridge to reach the decoder ("%s")' % decoder.reached,
             lambda: decoder.reached in sim.output() or ended_early(s.bridge))
    return monitor, sim, before


def ended_early(bridge):
    if not bridge.running():
        raise Failure("the bridge ended with status %s:\n%s" % (bridge.proc.returncode, bridge.output()))
    return False


def end_with(s, sig, what):
    """Ends the bridge with `sig`: status 0, its ending said once."""
    s.bridge.signal(sig)
    status = s.bridge.wait()
    if status != 0:
        raise Failure("after %s the bridge ended with status %s:\n%s" % (what, status, s.bridge.output()))
    if s.bridge.output().count(ENDING) != 1:
        raise Failure("the bridge did not say once that it ends:\n%s" % s.bridge.output())


def check_settings_untouched(s, before):
    if open(s.settings_file, "rb").read() != before:
        raise Failure("the bridge without a window changed the settings file")
    leftovers = sorted(set(os.listdir(s.app_dir)) - {"VavizodudOd", "VavizodudOd.TOL", "ports"})
    if leftovers:
        raise Failure("the bridge left files beside itself: %r" % leftovers)


def record_run(s, tx_com, decoder, count, first=None, sig=signal.SIGTERM, min_lap_ms=0):
    """A run's first `count` records byte for byte, then `sig`: status 0, the decoder let
    go, every record as the simulator sent it (with `min_lap_ms`, its doubled detections
    kept off the display and told as short laps), the settings file as it was."""
    monitor, sim, before = start_headless_run(s, tx_com, decoder)
    records = check_run(sim, monitor, decoder.reached, count, LAP_MS, min_lap_ms)
    if first and records[0] not in first:
        raise Failure("the run began with %r" % records[0])
    end_with(s, sig, signal.Signals(sig).name)
    wait_for('the bridge to let the decoder go ("%s")' % decoder.left, lambda: decoder.left in sim.output())
    final_check(sim, monitor, decoder.reached, min_lap_ms)
    check_settings_untouched(s, before)
    rows = printed_rows(s.bridge.lines())
    found = check_journal(rows, monitor, protocol=decoder.protocol)
    if min_lap_ms:
        found += "; %d short laps" % check_short_laps(rows, min_lap_ms, DOUBLED_GAP_MS)
    return "%d records; %s" % (len(monitor_records(monitor.lines())), found)


def case_decoder_restarted(s):
    """The decoder is killed mid-run and started again on the same port: the run goes on
    and gets it back by itself, as its printed journal says (one run, the link lost once,
    a line for each try that failed and one when it is back), and every passing of the new decoder arrives once, in order, with
    its lap (the run keeps each transponder's last passing, but the new decoder's clock
    starts again, so the first passing after it would be a negative lap: it gives 0)."""
    decoder = TcpDecoder("--transponders", 2, "--first", 1234, "--lap", "2.27", "--spread", 0)
    monitor, sim, before = start_headless_run(s, 203, decoder)
    check_run(sim, monitor, decoder.reached, 3, LAP_MS)

    sim.signal(signal.SIGKILL)
    sim.wait()
    # Records of the first decoder may still be on their way to the display.
    time.sleep(1.0)
    settled = len(monitor_records(monitor.lines()))
    first_run = expected_records(lines_after(sim.lines(), decoder.reached))
    if monitor_records(monitor.lines()) != first_run[:settled]:
        raise Failure("records before the decoder went away differ from what it sent")

    time.sleep(1.5)  # the bridge has noticed and waits for its next try
    sim = decoder.start(s)
    wait_for("the bridge to reach the decoder again", lambda: decoder.reached in sim.output() or ended_early(s.bridge),
             timeout=TIMEOUT)
    records = wait_records(monitor, settled + 5, "records from the decoder started again")
    time.sleep(0.5)
    end_with(s, signal.SIGTERM, "SIGTERM")
    records = monitor_records(monitor.lines())
    second_run = expected_records(lines_after(sim.lines(), decoder.reached))
    got = records[settled:]
    if got != second_run[:len(got)] or len(got) < 5:
        raise Failure("records after the decoder came back differ from what it sent\n got      %r\n expected %r" %
                      (got, second_run))
    check_laps(got, LAP_MS)
    rows = printed_rows(s.bridge.lines())
    found = check_journal(rows, monitor)
    # Made, lost, each failed try on a line of its own that names the decoder, the cause and
    # what to do, and the link back after as many tries as there were lines, plus the one
    # that got through.
    link = [row for row in rows if row["event"] in ("link lost", "link made", "retry", "link back", "error")]
    events_seen = [row["event"] for row in link]
    retries = [row["detail"] for row in link if row["event"] == "retry"]
    address = "127.0.0.1:%d" % decoder.port
    if (events_seen[:2] != ["link made", "link lost"] or events_seen[2:] != ["retry"] * len(retries) + ["link back"]
            or not retries):
        raise Failure("the printed journal's link lines are %r:\n%s" % (events_seen, s.bridge.output()))
    for n, retry in enumerate(retries, 1):
        want = "decoder %s: connection refused (try %d). Check that the decoder is switched on and listens on " \
               "port %d; the next try in " % (address, n, decoder.port)
        if not retry.startswith(want):
            raise Failure("retry line %d reads %r, not %r..." % (n, retry, want))
    back = BACK.match(link[-1]["detail"])
    if not back or back.group(1) != address or int(back.group(3)) != len(retries) + 1:
        raise Failure("the link back reads %r after %d tries" % (link[-1]["detail"], len(retries) + 1))
    check_settings_untouched(s, before)
    return "%d records before, %d after the decoder came back; %s" % (settled, len(got), found)


def case_sigterm_during_burst(s):
    """SIGTERM in the middle of a burst of 200 passings: the bridge lets the decoder go
    and ends with status 0 within its bound, and the journal it printed agrees with the
    display: every record it says went out reached the monitor, byte for byte and in
    order, each the record of the passing with its number; the passings it took in went
    out from the first with none after a gap, none left queued (the line takes them all
    within the bound), and at most the one the reader had in hand as it was told to stop
    not sent."""
    burst = 200
    decoder = TcpDecoder("--transponders", 4, "--first", 501, "--lap", 600, "--spread", 0, "--status", 0,
                         "--burst", burst)
    monitor, sim, before = start_headless_run(s, 204, decoder)
    wait_records(monitor, 10, "the burst's first records")
    started = time.monotonic()
    end_with(s, signal.SIGTERM, "SIGTERM during the burst")
    took = time.monotonic() - started
    if took > 12.0:
        raise Failure("the bridge took %.1f s to end after SIGTERM" % took)
    records = monitor_records(monitor.lines())
    expected = expected_records(lines_after(sim.lines(), decoder.reached))
    if records != expected[:len(records)]:
        raise Failure("after SIGTERM the display's records differ from the burst's\n got      %r\n expected %r" %
                      (records, expected[:len(records)]))

    rows = printed_rows(s.bridge.lines())
    found = check_journal(rows, monitor, protocol="AMB Tranx-2/Compatibility")
    passings = [int(row["number"]) for row in events(rows, "passing")]
    sent = [int(row["number"]) for row in events(rows, "record sent")]
    stop = RUN_STOP.match(events(rows, "run stop")[0]["detail"])
    queued = int(stop.group(3))
    if passings != list(range(1, len(passings) + 1)) or sent != list(range(1, len(sent) + 1)):
        raise Failure("the printed passings or records sent skip a number:\n passings %r\n sent %r" % (passings, sent))
    if queued != 0 or len(passings) - len(sent) > 1 or len(sent) < 10:
        raise Failure("%d passings taken in, %d sent, %d left queued within the bound:\n%s" %
                      (len(passings), len(sent), queued, s.bridge.output()))
    check_settings_untouched(s, before)
    return "%d of the burst's %d records taken in and sent, as printed; %s; ended %.1f s after SIGTERM" % (
        len(records), burst, found, took)


# A pipe's smallest capacity: a few dozen journal lines fill it.
PIPE_BYTES = 4096
F_SETPIPE_SZ = 1031


class StalledPipe:
    """A pipe for the bridge's standard output whose reader has stopped: nobody reads it
    ("unread"), or `cat` reads it and is stopped with SIGSTOP ("stopped reader")."""

    def __init__(self, how):
        self.read_end, self.write_end = os.pipe()
        fcntl.fcntl(self.write_end, F_SETPIPE_SZ, PIPE_BYTES)
        self.reader = None
        if how == "stopped reader":
            self.reader = subprocess.Popen(["cat"], stdin=self.read_end, stdout=subprocess.DEVNULL)
            self.reader.send_signal(signal.SIGSTOP)
            os.close(self.read_end)
            self.read_end = None

    def close(self):
        """Lets the reader go on, now that the bridge has ended, and closes the pipe."""
        if self.reader:
            self.reader.send_signal(signal.SIGCONT)
            self.reader.wait(TIMEOUT)
        if self.read_end is not None:
            os.close(self.read_end)


def case_output_reader_stops(s):
    """Whoever reads standard output stops reading: a pipe nobody reads, then one whose
    reader is stopped with SIGSTOP, each holding a few dozen lines. The run goes on as
    before: every record of a burst of 60 passings reaches the display, the day file gets
    every line of the journal, standard error says how many lines could not be printed,
    and SIGTERM ends the bridge with status 0 within its bound, the pipe still unread."""
    burst = 60
    results = []
    for tx_com, how in ((206, "unread"), (207, "stopped reader")):
        state = s.path("state-%d" % tx_com)
        s.extra_env["XDG_STATE_HOME"] = state
        decoder = TcpDecoder("--transponders", 4, "--first", 501, "--lap", 600, "--spread", 0, "--status", 0,
                             "--burst", burst)
        monitor = s.start_monitor(tx_com)
        sim = decoder.start(s)
        s.settings("set-int", "ComPortTolTx", tx_com, *decoder.settings())
        pipe = StalledPipe(how)
        try:
            results.append(stalled_run(s, how, burst, state, decoder, monitor, sim, pipe))
        finally:
            pipe.close()
        sim.stop()
        monitor.stop()
    return "; ".join(results)


def stalled_run(s, how, burst, state, decoder, monitor, sim, pipe):
    """One run of case_output_reader_stops."""
    s.start_bridge(stdout=pipe.write_end)
    os.close(pipe.write_end)
    wait_for("%s: the bridge to reach the decoder" % how,
             lambda: decoder.reached in sim.output() or ended_early(s.bridge))
    records = wait_records(monitor, burst, "%s: every record of the burst on the display" % how)
    expected = expected_records(lines_after(sim.lines(), decoder.reached))
    if records != expected[:burst]:
        raise Failure("%s: the display's records differ from the burst's" % how)

    def day_file_has_every_line():
        try:
            rows = read_journal(os.path.join(state, "vavizodudod"))
        except Failure:
            return None
        return rows if len(events(rows, "record sent")) >= burst else None
    wait_for("%s: the day file to have every record sent" % how, day_file_has_every_line)

    started = time.monotonic()
    end_with(s, signal.SIGTERM, "SIGTERM with standard output unread")
    took = time.monotonic() - started
    if took > 12.0:
        raise Failure("%s: the bridge took %.1f s to end after SIGTERM" % (how, took))
    rows = read_journal(os.path.join(state, "vavizodudod"))
    found = check_journal(rows, monitor)
    if len(events(rows, "passing")) != burst or len(events(rows, "record sent")) != burst:
        raise Failure("%s: the day file lacks lines:\n%s" % (how, "\n".join(r["event"] for r in rows)))
    said = re.search(r"(\d+) journal lines were not printed on standard output", s.bridge.output())
    # The pipe holds a few dozen lines of the 120 and more.
    if not said or not 60 <= int(said.group(1)) <= len(rows):
        raise Failure("%s: standard error does not say how many lines were not printed:\n%s" %
                      (how, s.bridge.output()))
    return "%s: %s, %s lines not printed, ended %.1f s after SIGTERM" % (how, found, said.group(1), took)


def free_tcp_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def connecting_to(port):
    """How many connects to 127.0.0.1:`port` wait for their answer (SYN_SENT)."""
    with open("/proc/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    return sum(1 for row in rows if row[2] == "0100007F:%04X" % port and row[3] == "02")


def case_sigterm_during_connect(s):
    """SIGTERM while the start waits for a decoder that never answers (a listener whose
    backlog is full drops the bridge's connect): the bridge says that it ends, once, and
    ends with status 0 at once rather than at the connect's bound."""
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(0)
    port = silent.getsockname()[1]
    fillers = []
    try:
        # A connection that completes and sits in the backlog, which is then full, and
        # one that waits behind it.
        for _ in range(2):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", port))
            fillers.append(filler)
        wait_for("the listener's backlog to fill", lambda: connecting_to(port) == 1)
        monitor = s.start_monitor(208)
        s.settings("set-int", "ComPortTolTx", 208, "set-int", "ComType", 0, "set-int", "ProtocolType", TRANX2,
                   "set-string", "IPAddress", "127.0.0.1", "set-int", "IPPort", port)
        s.start_bridge()
        wait_for("the bridge to wait for the decoder's answer",
                 lambda: connecting_to(port) == 2 or ended_early(s.bridge))
        started = time.monotonic()
        end_with(s, signal.SIGTERM, "SIGTERM during the connect")
        took = time.monotonic() - started
        if "ending (SIGTERM)" not in s.bridge.output() or took > 5.0:
            raise Failure("after SIGTERM during the connect (%.1f s):\n%s" % (took, s.bridge.output()))
        monitor.stop()
    finally:
        for sock in fillers + [silent]:
            sock.close()
    return "ended %.1f s after SIGTERM, and said so" % took


def case_decoder_switched_on_later(s):
    """The box starts before its decoder: the bridge says it cannot reach it and tries
    again by itself, the transmitter port held meanwhile; the decoder switched on later
    is reached without help and its records arrive; SIGHUP (the terminal closed) ends it
    with status 0."""
    decoder = tcp_pair()
    decoder.port = free_tcp_port()
    monitor = s.start_monitor(205)
    s.settings("set-int", "ComPortTolTx", 205, *decoder.settings())
    before = open(s.settings_file, "rb").read()
    s.start_bridge()
    wait_for("the bridge to say it cannot reach the decoder and tries again",
             lambda: "cannot be reached" in s.bridge.output() or ended_early(s.bridge))
    if "trying again in 1 s" not in s.bridge.output():
        raise Failure("the first try again is not said to come after 1 s:\n%s" % s.bridge.output())
    time.sleep(1.5)  # a try or two against nobody
    sim = decoder.start(s)
    wait_for("the bridge to reach the decoder once it is there",
             lambda: decoder.reached in sim.output() or ended_early(s.bridge), timeout=TIMEOUT)
    check_run(sim, monitor, decoder.reached, 4, LAP_MS)
    end_with(s, signal.SIGHUP, "SIGHUP")
    wait_for('the bridge to let the decoder go ("%s")' % decoder.left, lambda: decoder.left in sim.output())
    final_check(sim, monitor, decoder.reached)
    check_settings_untouched(s, before)
    tries = s.bridge.output().count("cannot be reached")
    return "%d tries before the decoder was there, then %d records" % (tries, len(monitor_records(monitor.lines())))


# Settings that cannot make a run: each is named in one line on its own, and nothing is opened.
CANNOT_WORK = [
    ("no transmitter port", [], "ComPortTolTx 0"),
    ("a protocol that decodes nothing", ["set-int", "ComPortTolTx", 9, "set-int", "ProtocolType", 0,
                                         "set-int", "ComType", 0, "set-string", "IPAddress", "127.0.0.1",
                                         "set-int", "IPPort", 5100], "ProtocolType 0"),
    ("no decoder address", ["set-int", "ComPortTolTx", 9, "set-int", "ProtocolType", TRANX2, "set-int", "ComType", 0,
                            "set-string", "IPAddress", "", "set-int", "IPPort", 5100], "IPAddress"),
    ("no decoder port", ["set-int", "ComPortTolTx", 9, "set-int", "ProtocolType", TRANX2, "set-int", "ComType", 1],
     "ComPortDec 0"),
    ("a silence limit below 0", ["set-int", "ComPortTolTx", 9, "set-int", "ProtocolType", TRANX2, "set-int",
                                 "ComType", 1, "set-int", "ComPortDec", 7, "set-int", "SilenceS", -1], "SilenceS -1"),
]


def settings_bytes(*records):
    """A settings file as the bridge writes one, of record texts given as they are (so
    that a test may give records no save would write)."""
    escapes = {0x00: b"\xF7\x88", 0x5A: b"\xF7\x52", 0xA5: b"\xF7\x25", 0xF7: b"\xF7\xF7"}
    out = bytearray(b"DOZUZI")
    for text in records:
        out += b"\xA5"
        for byte in text.encode("latin-1"):
            scrambled = ((byte << 3) | (byte >> 5)) & 0xFF
            out += escapes.get(scrambled, bytes([scrambled]))
        out += b"\x5A"
    return bytes(out)


def miscl(name, number, text=""):
    return "2147483651,Miscl,%s,%s,%s" % (name, number, text)


GOOD_TCP = [miscl("ComPortTolTx", 9), miscl("ProtocolType", TRANX2), miscl("ComType", 0),
            miscl("IPAddress", 0, "127.0.0.1"), miscl("IPPort", 5100)]

# Files that are damaged: each said in one line naming the file and what is wrong,
# status 2, the file left as it was.
DAMAGED = [
    ("random bytes", bytes((n * 1103515245 + 12345) >> 16 & 0xFF for n in range(4096)), "not a settings file"),
    ("a file cut short", settings_bytes(*GOOD_TCP)[:-7], "cut short"),
    ("a number beyond 32 bits", settings_bytes(miscl("ComPortTolTx", 4294967297), *GOOD_TCP[1:]),
     'ComPortTolTx "4294967297", a number beyond 32 bits'),
]


def case_settings_cannot_work(s):
    """Each kind of settings that cannot work: its one line naming the setting, status 2,
    the file unchanged; a damaged file is said as such in one line, status 2, and left as
    it is; a value that is not as the bridge writes it is said and read as the format
    says; text from the file is shown with its control characters escaped; a missing
    file is said with how to make one, and not created; a transmitter port that does
    not open, or that another program holds, gives status 3 and says what to do without
    a Start button."""
    for what, commands, named in CANNOT_WORK:
        if os.path.exists(s.settings_file):
            os.unlink(s.settings_file)
        s.settings(*(commands or ["set-int", "ComPortTolTx", 0]))
        before = open(s.settings_file, "rb").read()
        status, output = s.run_program("--headless")
        lines = [l for l in output.splitlines() if named in l]
        if status != 2 or len(lines) != 1:
            raise Failure("%s: status %s, expected 2 and one line naming %s:\n%s" % (what, status, named, output))
        check_settings_untouched(s, before)

    for what, data, said in DAMAGED:
        with open(s.settings_file, "wb") as f:
            f.write(data)
        status, output = s.run_program("--headless")
        lines = [l for l in output.splitlines() if "the settings file is damaged: " + said in l]
        if status != 2 or len(lines) != 1 or s.settings_file not in lines[0] or len(output.splitlines()) != 1:
            raise Failure("%s: status %s, expected 2 and one line saying it is damaged:\n%s" % (what, status, output))
        check_settings_untouched(s, data)

    # Read as the format says (" 0abc" is 0), and said; an address with a line end and an
    # escape sequence in it is shown, not sent to the terminal.
    with open(s.settings_file, "wb") as f:
        f.write(settings_bytes(miscl("ComPortTolTx", " 0abc"), miscl("ProtocolType", TRANX2), miscl("ComType", 0),
                               miscl("IPAddress", 0, "10.0.0.1\n\x1b[2J"), miscl("IPPort", 5100)))
    status, output = s.run_program("--headless")
    odd = 'the settings file is not as the bridge writes it: ComPortTolTx " 0abc" is not a plain number: read as 0'
    if status != 2 or odd not in output or "ComPortTolTx 0" not in output \
            or 'IPAddress "10.0.0.1<0A><1B>[2J"' not in output or "\x1b" in output:
        raise Failure("odd values and control characters: status %s:\n%r" % (status, output))

    os.unlink(s.settings_file)
    status, output = s.run_program("--headless")
    if status != 2 or "VavizodudOd.TOL: The file could not be located. Make it with vavizodudod-settings" not in output \
            or os.path.exists(s.settings_file):
        raise Failure("no settings file: status %s, file made: %s:\n%s" % (status, os.path.exists(s.settings_file),
                                                                          output))

    s.settings("set-int", "ComPortTolTx", 77, "set-int", "ProtocolType", TRANX2, "set-int", "ComType", 0,
               "set-string", "IPAddress", "127.0.0.1", "set-int", "IPPort", 5100)
    status, output = s.run_program("--headless")
    if status != 3 or "Cannot Open Tolvenard Port!" not in output or "COM77" not in output \
            or "set ComPortTolTx to its port" not in output:
        raise Failure("a transmitter port that does not open: status %s, expected 3:\n%s" % (status, output))

    # Another program holds the display's port (as another bridge does: a lock).
    monitor = s.start_monitor(209)
    holder = os.open(os.path.join(s.ports_dir, "COM209"), os.O_RDWR | os.O_NOCTTY)
    try:
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        s.settings("set-int", "ComPortTolTx", 209)
        status, output = s.run_program("--headless")
    finally:
        os.close(holder)
        monitor.stop()
    if status != 3 or "close it, then start the bridge again" not in output or "Start" in output.replace(
            "start the bridge", ""):
        raise Failure("a transmitter port another program holds: status %s, expected 3:\n%s" % (status, output))
    return "%d kinds of settings, %d damaged files, odd values, a missing file, a missing and a held port" % (
        len(CANNOT_WORK), len(DAMAGED))


def case_command_line(s):
    """--help and --version answer without a display, status 0, naming the program as it
    was started; anything else is refused with the usage and status 2; none of them
    makes or changes the settings file. The window without a display says in one line
    what to do and ends with 2, writing no settings."""
    # Started by another name (the package's /usr/bin link), it names itself so; its
    # version is the project's.
    name = "vavizodudod"
    os.symlink(s.program, s.path(name))
    for args, status, needle in ((["--help"], 0, "usage: " + name),
                                 (["--version"], 0, "%s (VavizodudOd) %s" % (name, s.project_version)),
                                 (["--bogus"], 2, "usage: " + name), (["--headless", "extra"], 2, "usage: " + name)):
        got, output = s.run_program(*args, program=s.path(name))
        if got != status or needle not in output:
            raise Failure("%s: status %s, expected %s with %r:\n%s" % (args, got, status, needle, output))
    if os.path.exists(s.settings_file):
        raise Failure("answering its command line made a settings file")

    got, output = s.run_program()
    if got != 2 or "--headless" not in output or len(output.strip().splitlines()) != 1:
        raise Failure("the window without a display: status %s, expected 2 and one line:\n%s" % (got, output))
    # The window loads its settings before it looks for a display (a first run makes the
    # file), but one that cannot open writes none.
    if os.path.exists(s.settings_file) and os.path.getsize(s.settings_file) != 0:
        raise Failure("the window without a display wrote settings")
    return None


def replay_run(s, tx_com, monitor, protocol, data, expected):
    """The bridge, its settings naming `protocol` over TCP, against a peer that plays the
    recorded `data`: the display gets `expected` (after what the monitor had), byte for
    byte; then SIGTERM. Returns the lines the bridge printed."""
    peer = captures.StreamPeer(data)
    try:
        s.settings("set-int", "ComPortTolTx", tx_com, "set-int", "ComType", 0, "set-int", "ProtocolType", protocol,
                   "set-string", "IPAddress", "127.0.0.1", "set-int", "IPPort", peer.port)
        before = len(monitor_records(monitor.lines()))
        s.start_bridge()
        # At 2400 baud the display takes 15 records a second; the bridge reads 1 KiB a cycle.
        records = wait_records(monitor, before + len(expected), "%d records of the recording" % len(expected))
        wait_for("the whole recording to be sent", peer.sent.is_set)
        time.sleep(1.0)  # nothing more may come
        got = monitor_records(monitor.lines())[before:]
        if got != expected:
            raise Failure("the display's records differ from the recording's passings\n got      %r\n expected %r" %
                          (got, expected))
        end_with(s, signal.SIGTERM, "SIGTERM")
    finally:
        peer.close()
    return printed_rows(s.bridge.lines())


def status_marks(rows):
    return sum(int(row["detail"]) for row in events(rows, "status marks"))


def dropped(rows):
    """Records the journal says were dropped: the count of each line."""
    total = 0
    for row in events(rows, "record dropped"):
        counted = re.match(r"^[^:]+: (\d+) records dropped", row["detail"])
        total += int(counted.group(1)) if counted else 1
    return total


def case_replay_p3(s):
    """A real P3 decoder's recorded TCP streams, each played to the bridge as the decoder
    sent it: every passing it holds reaches the display with its lap (read from the
    recording here on its own), every STATUS record is a status mark, no record is dropped
    (their checksums, summed here too, are all good), and the passing numbers that never
    came in the recording are told."""
    monitor = s.start_monitor(209)
    notes = []
    for name in captures.P3_FILES:
        data, found = captures.read_p3(captures.capture_path(s.captures, "p3", name))
        expected = captures.display_records([(t, us // 1000) for _, t, us in found["passings"]])
        rows = replay_run(s, 209, monitor, P3, data, expected)
        gaps = captures.p3_missing_numbers(found["passings"])
        warned = [row["detail"] for row in events(rows, "warning")]
        told = ["AMB Tranx-3/P3: the decoder's %s never arrived" %
                ("passing %d" % a if a == b else "passings %d to %d" % (a, b)) for a, b in gaps]
        if status_marks(rows) != found["status"] or dropped(rows) != found["bad"] or warned != told:
            raise Failure("%s: the journal has %d status marks, %d records dropped, warnings %r; the recording %d, "
                          "%d, %r" % (name, status_marks(rows), dropped(rows), warned, found["status"], found["bad"],
                                      told))
        notes.append("%s: %d records, checksums %d good and %d bad, %d passings all on the display, %d status marks, "
                     "%d passing numbers missing" % (name, found["records"], found["good"], found["bad"],
                                                     len(found["passings"]), found["status"],
                                                     sum(b - a + 1 for a, b in gaps)))
    return "; ".join(notes)


def case_replay_rmonitor(s):
    """Two recorded RMonitor sessions of scoring programs, each played to the bridge as
    served: every $J of a competitor its $A named reaches the display with its lap from
    the bridge's own table, every heartbeat is a status mark, and each $J of a competitor
    not named yet (the long session was recorded from its middle) is dropped and
    counted in the journal."""
    monitor = s.start_monitor(210)
    notes = []
    for name in captures.RMONITOR_FILES:
        data, found = captures.read_rmonitor(captures.capture_path(s.captures, "rmonitor", name))
        expected = captures.display_records(found["passings"])
        rows = replay_run(s, 210, monitor, RMONITOR, data, expected)
        if status_marks(rows) != found["heartbeats"] or dropped(rows) != len(found["unknown"]):
            raise Failure("%s: the journal has %d status marks and %d records dropped; the session %d and %d" %
                          (name, status_marks(rows), dropped(rows), found["heartbeats"], len(found["unknown"])))
        notes.append("%s: %d lines, %d passings all on the display, %d $J without their $A dropped, %d heartbeats" %
                     (name, found["lines"], len(found["passings"]), len(found["unknown"]), found["heartbeats"]))
    return "; ".join(notes)


CASES = {
    "tranx2_over_tcp": lambda s: record_run(s, 201, tcp_pair(), count=6, first=TCP_PAIR_FIRST),
    "tranx25_over_serial": lambda s: record_run(s, 202, serial_pair(), count=6, sig=signal.SIGINT),
    "p3_over_tcp": lambda s: record_run(s, 206, tcp_pair("p3"), count=6, first=TCP_PAIR_FIRST),
    "rmonitor_over_serial": lambda s: record_run(s, 207, serial_pair("rmonitor", 8), count=6, sig=signal.SIGINT),
    # A loop that sees every second car twice, the minimum lap set with vavizodudod-settings.
    "p3_doubled_over_serial": lambda s: record_run(s, 208, serial_pair("p3", 9, *DOUBLED, settings=MIN_LAP), count=6,
                                                   min_lap_ms=MIN_LAP_MS),
    "replay_p3": case_replay_p3,
    "replay_rmonitor": case_replay_rmonitor,
    "decoder_restarted": case_decoder_restarted,
    "decoder_switched_on_later": case_decoder_switched_on_later,
    "sigterm_during_burst": case_sigterm_during_burst,
    "output_reader_stops": case_output_reader_stops,
    "sigterm_during_connect": case_sigterm_during_connect,
    "settings_cannot_work": case_settings_cannot_work,
    "command_line": case_command_line,
}


def add_options(parser):
    parser.add_argument("--program", required=True, help="the VavizodudOd executable")
    parser.add_argument("--project-version", required=True, help="the version the program says it is (--version)")
    parser.add_argument("--captures", default="", help="the recorded decoder streams (captures/p3, captures/rmonitor)")


def make_rig(case, args):
    rig = HeadlessRig(case, args.program, args.tools, args.work)
    rig.project_version = args.project_version
    rig.captures = args.captures
    return rig


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, make_rig, add_options))
