"""What goes over the wire: the lap record the bridge must send for each passing the
simulator sent, and the records the monitor received."""

import re

from .process import Failure, wait_for

SENT = re.compile(r"^sent (?:\(burst\) )?transponder (\d+)\s+time (\d+)\.(\d{3}) s")
RECORD = re.compile(r"^transponder (\d{7})\s+lap \S+\s+\[([0-9A-F ]+)\]$")


def lap_record(transponder, lap_ms):
    """The bytes the bridge sends for a passing: STX, seven digits of the transponder
    number, the lap as minutes, two digits of seconds and four of ten-thousandths, ETX."""
    minutes, rest = divmod(lap_ms, 60000)
    lap = "%d%02d%04d" % (minutes, rest // 1000, (rest % 1000) * 10)
    return b"\x02" + (b"%07d" % (transponder % 1000000)) + lap.encode() + b"\x03"


def expected_records(sim_lines, min_lap_ms=0):
    """The lap record of every passing the simulator sent, in order, for one run that
    saw them all: 0 for each transponder's first passing, then the time since its last.
    With `min_lap_ms`, a lap at least 0 and below it is a short lap: it has no record and
    the next lap counts from the passing before it."""
    last = {}
    records = []
    for line in sim_lines:
        match = SENT.match(line)
        if not match:
            continue
        transponder = int(match.group(1))
        at = int(match.group(2)) * 1000 + int(match.group(3))
        lap = at - last[transponder] if transponder in last else 0
        if transponder in last and 0 <= lap < min_lap_ms:
            continue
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


def lines_after(lines, marker):
    """The lines after the last one that starts with `marker`."""
    starts = [i for i, line in enumerate(lines) if line.startswith(marker)]
    return lines[starts[-1] + 1:] if starts else []


def wait_records(monitor, count, what=None):
    """Waits until the monitor has received `count` records; returns all it has."""
    def enough():
        records = monitor_records(monitor.lines())
        return records if len(records) >= count else None
    return wait_for(what or "%d lap records on the monitor" % count, enough)


def match_sent(sim, monitor, since, count, min_lap_ms=0):
    """Waits for `count` records and checks them byte for byte against what the
    simulator sent after its line `since` (the bridge reaching it); returns them."""
    records = wait_records(monitor, count)
    expected = expected_records(lines_after(sim.lines(), since), min_lap_ms)
    if records != expected[:len(records)]:
        raise Failure("records differ from what the simulator sent\n got      %r\n expected %r" %
                      (records, expected[:len(records)]))
    return records


def check_laps(records, lap_ms):
    """The same fact in plain bytes, for a simulator with a fixed lap: each transponder's
    first passing of the run has lap 0, every later one the lap `lap_ms`."""
    first = set()
    for record in records:
        transponder = int(record[1:8])
        if transponder not in first:
            first.add(transponder)
            if record != b"\x02" + b"%07d" % transponder + b"0000000\x03":
                raise Failure("first record of %d is %r" % (transponder, record))
        elif record != lap_record(transponder, lap_ms):
            raise Failure("lap record of %d is %r" % (transponder, record))


def check_run(sim, monitor, since, count, lap_ms, min_lap_ms=0):
    """`match_sent`, then `check_laps`; returns the records. With `min_lap_ms` the
    simulator's doubled detections are kept off, and `match_sent`'s model of the table
    (a short lap sends nothing and replaces no passing) is the check of every lap: a
    bridge that reaches the decoder between a car's two detections takes the second for
    the car's first passing, so its next lap is not `lap_ms`, and rightly."""
    records = match_sent(sim, monitor, since, count, min_lap_ms)
    if not min_lap_ms:
        check_laps(records, lap_ms)
    return records


def final_check(sim, monitor, since, min_lap_ms=0):
    """After the run: every record the monitor got, in order, matches what was sent."""
    records = monitor_records(monitor.lines())
    expected = expected_records(lines_after(sim.lines(), since), min_lap_ms)
    if records != expected[:len(records)]:
        raise Failure("records after the run differ\n got      %r\n expected %r" % (records, expected[:len(records)]))
