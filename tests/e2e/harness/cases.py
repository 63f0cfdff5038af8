"""The window cases both windows run, built from steps. A script lists its cases with
its own numbers (the transmitter's COM port, how many records to wait for) and adds the
steps only its window takes."""

import signal
import time

from .journal import check_journal, events, read_journal
from .process import Failure, wait_for
from .records import check_run, final_check, monitor_records, wait_records
from .window import SET_TX_PORT, SETTINGS

# ComType and ProtocolType as the settings file stores them.
NETWORK = 0
SERIAL = 1
RMONITOR = 2
TRANX2 = 3
TRANX25 = 4
P3 = 5

# The simulator's protocols: the number the settings store and the name the journal gives.
PROTOCOLS = {
    "tranx2": (TRANX2, "AMB Tranx-2/Compatibility"),
    "tranx25": (TRANX25, "AMB Tranx-2.5/Enhanced"),
    "p3": (P3, "AMB Tranx-3/P3"),
    "rmonitor": (RMONITOR, "RMonitor"),
}

# Laps with a fraction: a time read without its decimals shows at once (2.000 s laps,
# say, would come out right even with every fraction lost).
LAP = "2.27"
LAP_MS = 2270



class TcpDecoder:
    """decoder-sim as a decoder on loopback TCP, a Tranx-2 one unless `protocol` says."""

    reached = "bridge connected"
    left = "bridge disconnected"

    def __init__(self, *sim_args, protocol="tranx2", settings=()):
        self.sim_args = ("--protocol", protocol) + sim_args
        self.number, self.protocol = PROTOCOLS[protocol]
        self.more_settings = tuple(settings)
        self.port = 0

    def start(self, s):
        """Starts a simulator: on a free port the first time, then on the same one again."""
        sim, self.port = s.start_simulator("--tcp", self.port, *self.sim_args)
        return sim

    def settings(self):
        return ("set-int", "ComType", NETWORK, "set-int", "ProtocolType", self.number,
                "set-string", "IPAddress", "127.0.0.1", "set-int", "IPPort", self.port) + self.more_settings


class SerialDecoder:
    """decoder-sim as a decoder on a COM port of its own, a Tranx-2.5 one unless
    `protocol` says."""

    def __init__(self, com, *sim_args, protocol="tranx25", settings=()):
        self.com = com
        self.sim_args = ("--protocol", protocol) + sim_args
        self.number, self.protocol = PROTOCOLS[protocol]
        self.more_settings = tuple(settings)
        self.reached = "bridge opened COM%d" % com
        self.left = "bridge closed COM%d" % com

    def start(self, s):
        sim, _ = s.start_simulator("--com", self.com, "--ports-dir", s.ports_dir, *self.sim_args)
        return sim

    def settings(self):
        return ("set-int", "ComType", SERIAL, "set-int", "ProtocolType", self.number, "set-int", "ComPortDec",
                self.com) + self.more_settings


def tcp_pair(protocol="tranx2", *more, settings=()):
    """Two transponders from 1234 on a decoder over TCP (Tranx-2 unless `protocol` says),
    with the lap above; `more` for the simulator, `settings` for the bridge."""
    return TcpDecoder("--transponders", 2, "--first", 1234, "--lap", LAP, "--spread", 0, "--status", 1, *more,
                      protocol=protocol, settings=settings)


def serial_pair(protocol="tranx25", com=7, *more, settings=()):
    """Two transponders from 987654 on a decoder on COM<com> (Tranx-2.5 unless `protocol`
    says), with the lap above."""
    return SerialDecoder(com, "--transponders", 2, "--first", 987654, "--lap", LAP, "--spread", 0, "--status", 1,
                         *more, protocol=protocol, settings=settings)


# A loop that sees every second car twice, 0.3 s apart, and the minimum lap that keeps the
# second detection off the display.
DOUBLED = ("--doubled", 2, "--doubled-gap", "0.3")
DOUBLED_GAP_MS = 300
MIN_LAP_MS = 1000
MIN_LAP = ("set-int", "MinLapMs", MIN_LAP_MS)


def doubled_run(s, tx_com, decoder, count):
    """`record_run` of a decoder that sees every second car twice, with the minimum lap
    set: the display gets only the laps, and the journal (where the session keeps one)
    tells each short lap. Returns what was found."""
    found = record_run(s, tx_com, decoder, count, min_lap_ms=MIN_LAP_MS) or "records as sent"
    if s.journal_dir is not None:
        found += "; %d short laps" % check_short_laps(read_journal(s.journal_dir), MIN_LAP_MS, DOUBLED_GAP_MS)
    return found


# The first record of a run of `tcp_pair()`: either transponder may pass first.
TCP_PAIR_FIRST = (b"\x020001234" b"0000000\x03", b"\x020001235" b"0000000\x03")


def start_run(s, tx_com, decoder):
    """The monitor on COM<tx_com>, the decoder, and settings that name both; the window
    shown and "Start" pressed, until the bridge reaches the decoder. Returns the monitor
    and the simulator."""
    s.start_x()
    monitor = s.start_monitor(tx_com)
    sim = decoder.start(s)
    s.settings("set-int", "ComPortTolTx", tx_com, *decoder.settings())
    s.start_window()
    s.press_start()
    wait_for('the bridge to reach the decoder ("%s")' % decoder.reached, lambda: decoder.reached in sim.output())
    return monitor, sim


def check_run_journal(s, monitor, decoder, runs=1):
    """The journal the program wrote in the case's folder agrees with the monitor (see
    `check_journal`); returns what it found, or None where the session keeps no journal."""
    if s.journal_dir is None:
        return None
    return check_journal(read_journal(s.journal_dir), monitor, runs=runs, protocol=decoder.protocol)


def record_run(s, tx_com, decoder, count, first=None, min_lap_ms=0):
    """A run's first `count` records byte for byte (the very first among `first`, where
    given), then EXIT: the program ends with 0, lets the decoder go, and every record it
    sent matches what the simulator sent, as the journal of the run says too. With
    `min_lap_ms` the decoder's doubled detections are short laps the display never gets."""
    monitor, sim = start_run(s, tx_com, decoder)
    records = check_run(sim, monitor, decoder.reached, count, LAP_MS, min_lap_ms)
    if first and records[0] not in first:
        raise Failure("the run began with %r" % records[0])
    s.exit_normally()
    wait_for('the bridge to let the decoder go ("%s")' % decoder.left, lambda: decoder.left in sim.output())
    final_check(sim, monitor, decoder.reached, min_lap_ms)
    return check_run_journal(s, monitor, decoder)


def check_short_laps(rows, min_lap_ms, gap_ms):
    """The journal's short laps: at least one, each the doubled detection's lap (below the
    minimum, as the minimum says), and the run stop's count of them. Returns the count."""
    short = events(rows, "short lap")
    detail = "below the minimum lap of %d.%03d s: not sent" % (min_lap_ms // 1000, min_lap_ms % 1000)
    if not short or any(row["lap"] != "%d.%03d" % (gap_ms // 1000, gap_ms % 1000) or row["detail"] != detail
                        or row["record"] or row["number"] for row in short):
        raise Failure("expected short laps of %d ms in the journal, got %r" % (gap_ms, short))
    stop = events(rows, "run stop")[-1]["detail"]
    if not stop.endswith(", short laps %d" % len(short)):
        raise Failure("the run stop does not count %d short laps: %r" % (len(short), stop))
    start = events(rows, "run start")[-1]["detail"]
    if "; minimum lap %d.%03d s;" % (min_lap_ms // 1000, min_lap_ms % 1000) not in start:
        raise Failure("the run start does not name the minimum lap: %r" % start)
    return len(short)


def lose_decoder_then_run_again(s, monitor, sim, decoder, first):
    """The decoder `sim` goes away mid-run: one "Lost Connection!" box, then the window is
    idle ("Settings" opens its dialog), and with the decoder back on the same port
    "Start" starts a new run, whose first record is among `first`. Ends with EXIT;
    returns the new simulator."""
    before = s.x.visible_windows()
    sim.signal(signal.SIGKILL)
    sim.wait()
    s.dismiss_message_box(before, 'the "Lost Connection!" message box')

    dialog = s.open_dialog(SETTINGS, "TCP/IP Settings")
    s.x.key("Escape")
    s.wait_gone(dialog, '"TCP/IP Settings" to close')

    already = len(monitor_records(monitor.lines()))
    sim = decoder.start(s)
    s.press_start()
    wait_for("the bridge to reach the decoder again", lambda: decoder.reached in sim.output())
    records = wait_records(monitor, already + 2, "records of the new run")
    if records[already] not in first:
        raise Failure("the new run began with %r" % records[already])
    s.exit_normally()
    # Two runs in the journal, the first ended by the one loss of its link.
    if check_run_journal(s, monitor, decoder, runs=2) is not None:
        lost = events(read_journal(s.journal_dir), "link lost")
        if len(lost) != 1 or not lost[0]["detail"].startswith("127.0.0.1:%d: " % decoder.port):
            raise Failure("expected one link lost in the journal, got %r" % lost)
    return sim


def lost_connection_behind_another_program(s, tx_com):
    """The decoder goes away while another program is in front: "Lost Connection!" is
    the bridge window's own box (the desktop keeps it with that window), and the window
    asks for attention. Ends with the box closed and EXIT."""
    s.with_window_manager = True
    decoder = TcpDecoder("--transponders", 1, "--first", 4321, "--lap", 1, "--spread", 0)
    monitor, sim = start_run(s, tx_com, decoder)
    check_run(sim, monitor, decoder.reached, count=2, lap_ms=1000)
    s.other_program_in_front()
    if s.x.urgent(s.main):
        raise Failure("the window asked for attention before anything happened")

    before = s.x.visible_windows()
    sim.signal(signal.SIGKILL)
    sim.wait()
    # The window manager's frames are windows too: the box is the new one with the title.
    boxes = wait_for('the "Lost Connection!" message box',
                     lambda: [w for w in s.x.windows_named("VavizodudOd") if w not in before])
    if len(boxes) != 1:
        raise Failure("expected one message box, got %r" % boxes)
    box = boxes[0]
    time.sleep(s.SETTLE)
    owner = s.x.transient_for(box)
    if owner != s.main:
        raise Failure("the box belongs to %r, not to the main window %r" % (owner, s.main))
    if s.ATTENTION_SEEN:
        wait_for("the main window to ask for attention", lambda: s.x.urgent(s.main), timeout=10)
    s.x.screenshot(s.path("lost-connection-behind.png"))

    s.x.focus(box)
    s.x.key("Return")
    s.wait_gone(box, "the message box to close")
    s.exit_normally()


def change_settings_in_dialogs(s, tx_com):
    """From settings for a serial RMonitor decoder and the transmitter on COM<tx_com>,
    chooses in both lists and both dialogs: Tranx-2.5 over Network from 10.1.2.3:5124,
    the transmitter on COM99 (a pty of the case's own). Returns the settings file as it
    was before the window started."""
    s.start_x()
    s.plug_serial_port(99)
    s.settings("set-int", "ComPortTolTx", tx_com, "set-int", "ComType", SERIAL, "set-int", "ProtocolType", 2,
               "set-int", "ComPortDec", 0)
    before = open(s.settings_file, "rb").read()
    s.start_window()
    s.choose_protocol(TRANX25)
    s.choose_com_type(NETWORK)
    s.set_tcpip("10.1.2.3", 5124)
    s.choose_last_port(SET_TX_PORT)
    return before


def check_unchanged(s, before, when):
    if open(s.settings_file, "rb").read() != before:
        raise Failure("the settings file changed %s:\n%s" % (when, "\n".join(s.settings_dump())))


def settings_saved_at_exit(s, tx_com):
    """What was chosen in the dialogs reaches the file at EXIT, and not before."""
    before = change_settings_in_dialogs(s, tx_com)
    check_unchanged(s, before, "while the window runs")
    s.exit_normally()
    got = {
        "ComPortTolTx": s.settings("get-int", "ComPortTolTx").strip(),
        "ComType": s.settings("get-int", "ComType").strip(),
        "ProtocolType": s.settings("get-int", "ProtocolType").strip(),
        "IPAddress": s.settings("get-string", "IPAddress").strip(),
        "IPPort": s.settings("get-int", "IPPort").strip(),
    }
    want = {"ComPortTolTx": "99", "ComType": "0", "ProtocolType": "4", "IPAddress": "10.1.2.3", "IPPort": "5124"}
    if got != want:
        raise Failure("saved settings %r, expected %r\n%s" % (got, want, "\n".join(s.settings_dump())))


def settings_saved_at_session_end(s, tx_com, end_session):
    """The session ends (`end_session(s)`) while a run goes on, with the protocol chosen in
    the window: the program is gone within 5 s, and the choice is in the settings file.
    Returns the simulator."""
    decoder = tcp_pair()
    s.start_x()
    monitor = s.start_monitor(tx_com)
    sim = decoder.start(s)
    s.settings("set-int", "ComPortTolTx", tx_com, *decoder.settings())
    # Chosen again in the window: only this session knows Tranx-2.
    s.settings("set-int", "ProtocolType", 2)
    s.start_window()
    s.choose_protocol(TRANX2)
    s.press_start()
    wait_for('the bridge to reach the decoder ("%s")' % decoder.reached, lambda: decoder.reached in sim.output())
    check_run(sim, monitor, decoder.reached, count=2, lap_ms=LAP_MS)

    ended = time.monotonic()
    end_session(s)
    s.window.wait(timeout=10)
    took = time.monotonic() - ended
    if took > 5.0:
        raise Failure("the program took %.1f s to end after the session's end" % took)
    wait_for('the bridge to let the decoder go ("%s")' % decoder.left, lambda: decoder.left in sim.output())
    protocol = s.settings("get-int", "ProtocolType").strip()
    if protocol != str(TRANX2):
        raise Failure("ProtocolType %s in the file, expected %d\n%s" % (protocol, TRANX2, "\n".join(s.settings_dump())))
    return sim
