"""The journal the program wrote in a case's own folder: its day files read back, and
checked against what the monitor received."""

import glob
import os
import re

from .process import Failure, wait_for
from .records import monitor_records

HEADER = "time\tUTC offset\tevent\trecord no.\ttransponder\tpassing time (s)\tlap (s)\trecord\tdetail"
FIELDS = ("time", "offset", "event", "number", "transponder", "passing_time", "lap", "record", "detail")
TIME = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$")
OFFSET = re.compile(r"^[+-]\d\d:\d\d$")
NAMED_BYTES = {"STX": 0x02, "ETX": 0x03}
RUN_STOP = re.compile(r"^passings (\d+), records sent (\d+), still queued (\d+)(?:, short laps \d+)?$")
# A lost link back: "127.0.0.1:5100: back after 4.1 s and 3 tries".
BACK = re.compile(r"^(.+): back after (\d+\.\d s|\d+ min \d+ s|\d+ h \d+ min) and (\d+) tr(?:y|ies)$")


def record_bytes(text):
    """A record as the journal shows it (<STX>, <ETX>, <xx>) back to its bytes."""
    out = bytearray()
    for name, char in re.findall(r"<([0-9A-F]{2}|STX|ETX)>|(.)", text):
        if name:
            out.append(NAMED_BYTES[name] if name in NAMED_BYTES else int(name, 16))
        else:
            out += char.encode("ascii")
    return bytes(out)


def read_journal(folder):
    """Every event line of the day files in `folder`, oldest first, as dicts of FIELDS;
    fails on a file or line not in the journal's form."""
    paths = sorted(glob.glob(os.path.join(folder, "journal-*.tsv")))
    if not paths:
        raise Failure("no journal in %s: %r" % (folder, os.listdir(folder) if os.path.isdir(folder) else None))
    rows = []
    for path in paths:
        with open(path, encoding="utf-8", newline="") as journal:
            lines = journal.read().split("\n")
        if lines[-1] != "":
            raise Failure("%s does not end with a line end" % path)
        if lines[0] != HEADER:
            raise Failure("%s begins with %r" % (path, lines[0]))
        rows += [journal_row(line) for line in lines[1:-1]]
    times = [row["time"] for row in rows]
    if times != sorted(times):
        raise Failure("the journal's times go back:\n%s" % "\n".join(times))
    return rows


def journal_row(line):
    """One journal line as a dict of FIELDS; fails on a line not in the journal's form."""
    fields = line.split("\t")
    if len(fields) != len(FIELDS) or not TIME.match(fields[0]) or not OFFSET.match(fields[1]):
        raise Failure("a journal line not in its form: %r" % line)
    return dict(zip(FIELDS, fields))


def printed_rows(lines):
    """The journal lines among a program's output lines (those that begin with a time)."""
    return [journal_row(line) for line in lines if TIME.match(line.split("\t")[0])]


def events(rows, name):
    return [row for row in rows if row["event"] == name]


def check_journal(rows, monitor, runs=1, protocol=None):
    """The journal of `runs` runs that ended before it was read: each began with a "run
    start" (naming `protocol`, when given) and a "link made" and ended with a "run
    stop" whose counts agree; the records it says the display line took are, in order
    and byte for byte, the records the monitor received; and each of them is the
    record of the passing with its number in the same run."""
    starts = events(rows, "run start")
    stops = events(rows, "run stop")
    if len(starts) != runs or len(stops) != runs or len(events(rows, "link made")) < runs:
        raise Failure("expected %d runs in the journal:\n%s" % (runs, "\n".join("\t".join(r.values()) for r in rows)))
    if protocol and any("; protocol %s;" % protocol not in start["detail"] for start in starts):
        raise Failure("a run start does not name %s: %r" % (protocol, [s["detail"] for s in starts]))

    sent_bytes = []
    run = None
    for row in rows:
        if row["event"] == "run start":
            run = {"passings": {}, "sent": 0}
        elif run is None:
            continue
        elif row["event"] == "passing":
            run["passings"][row["number"]] = row
        elif row["event"] == "record sent":
            passing = run["passings"].get(row["number"])
            if passing is None or passing["record"] != row["record"]:
                raise Failure("record sent %s has no passing of its own: %r" % (row["number"], row))
            run["sent"] += 1
            sent_bytes.append(record_bytes(row["record"]))
        elif row["event"] == "run stop":
            counts = RUN_STOP.match(row["detail"])
            passings, sent, queued = (int(n) for n in counts.groups())
            if passings != len(run["passings"]) or sent != run["sent"] or sent + queued > passings:
                raise Failure("run stop %r, but the journal has %d passings and %d records sent" %
                              (row["detail"], len(run["passings"]), run["sent"]))
            run = None

    def all_received():
        records = monitor_records(monitor.lines())
        return (records,) if len(records) >= len(sent_bytes) else None

    received, = wait_for("the monitor to have every record the journal says went out", all_received)
    if received != sent_bytes:
        raise Failure("the journal's records sent differ from what the monitor received\n journal %r\n monitor %r" %
                      (sent_bytes, received))
    return "journal: %d passings, %d records sent" % (len(events(rows, "passing")), len(sent_bytes))
