"""The recorded streams of real decoders and scoring programs (the shared captures
folder, read where it is and never copied), read here on their own, independently of the
bridge: what each holds (its records, their checksums, the passings), the lap records the
display must get for them, and a TCP peer that plays the stream to the bridge."""

import csv
import os
import re
import socket
import threading

from .process import Skip
from .records import lap_record

P3_FILES = ("amb.out", "amb-short.out")
RMONITOR_FILES = ("Orbits_Mock_Session.txt", "2009_Sebring_ALMS_Session_4.txt")


def capture_path(folder, kind, name):
    """The file, or a skip naming what is missing."""
    path = os.path.join(folder or "", kind, name)
    if not folder or not os.path.isfile(path):
        raise Skip("no recorded %s stream %s (the captures folder %r is not there)" % (kind, name, folder))
    return path


# ---- P3 ---------------------------------------------------------------------------------

def _crc_table():
    table = []
    for i in range(256):
        crc = i << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
        table.append(crc)
    return table


CRC_TABLE = _crc_table()


def p3_checksum(data):
    crc = 0xFFFF
    for byte in data:
        crc = CRC_TABLE[(crc >> 8) & 0xFF] ^ ((crc << 8) & 0xFFFF) ^ byte
    return crc


def p3_unescape(wire):
    out = bytearray()
    escaped = False
    for byte in wire:
        if escaped:
            out.append((byte - 0x20) & 0xFF)
            escaped = False
        elif byte == 0x8D:
            escaped = True
        else:
            out.append(byte)
    return bytes(out)


def read_p3(path):
    """The recording (one record a line in hex, as on the wire): its bytes, and what it
    holds: records, checksums good and bad, STATUS records, and the passings in order as
    (number, transponder, time in microseconds), the RTC time or else the UTC one."""
    wire = bytearray()
    found = {"records": 0, "good": 0, "bad": 0, "status": 0, "passings": []}
    for line in open(path):
        raw = bytes.fromhex(line.strip())
        if not raw:
            continue
        wire += raw
        record = p3_unescape(raw)
        found["records"] += 1
        zeroed = record[:4] + b"\0\0" + record[6:]
        length = int.from_bytes(record[2:4], "little")
        if length != len(record) or p3_checksum(zeroed) != int.from_bytes(record[4:6], "little"):
            found["bad"] += 1
            continue
        found["good"] += 1
        kind = int.from_bytes(record[8:10], "little")
        fields = {}
        at = 10
        while at < len(record) - 1:
            tag, size = record[at], record[at + 1]
            fields.setdefault(tag, int.from_bytes(record[at + 2:at + 2 + size], "little"))
            at += 2 + size
        if kind == 2:
            found["status"] += 1
        elif kind == 1:
            found["passings"].append((fields.get(1), fields[3], fields.get(4, fields.get(0x10))))
    return bytes(wire), found


def p3_missing_numbers(passings):
    """The decoder's passing numbers that never came, as the journal tells them: one
    (first, last) for each gap."""
    gaps = []
    last = None
    for number, _, _ in passings:
        if last is not None and number > last + 1:
            gaps.append((last + 1, number - 1))
        last = number
    return gaps


# ---- RMonitor ---------------------------------------------------------------------------

TOTAL_TIME = re.compile(r"^(\d+):([0-5]\d):([0-5]\d)(?:\.(\d+))?$")


def read_rmonitor(path):
    """The session: its bytes, and what it holds: heartbeats, the passings in order as
    (transponder, time in milliseconds) and the $J records of competitors no $A had named
    (with the registrations)."""
    data = open(path, "rb").read()
    competitors = {}
    found = {"lines": 0, "heartbeats": 0, "passings": [], "unknown": []}
    for raw in data.split(b"\n"):
        line = raw[:-1] if raw.endswith(b"\r") else raw
        if not line:
            continue
        found["lines"] += 1
        fields = next(csv.reader([line.decode("latin-1")]))
        record = fields[0]
        if record == "$F":
            found["heartbeats"] += 1
        elif record == "$I":
            competitors.clear()
        elif record == "$A" and len(fields) > 1:
            if len(fields) > 3 and fields[3].isdigit() and int(fields[3]) < 2 ** 32:
                competitors[fields[1]] = int(fields[3])
            else:
                competitors.pop(fields[1], None)
        elif record == "$J" and len(fields) > 1:
            if fields[1] not in competitors:
                found["unknown"].append(fields[1])
                continue
            time = TOTAL_TIME.match(fields[3])
            hours, minutes, seconds, fraction = time.groups()
            ms = ((int(hours) * 60 + int(minutes)) * 60 + int(seconds)) * 1000 + int(((fraction or "") + "000")[:3])
            found["passings"].append((competitors[fields[1]], ms))
    return data, found


# ---- what the display gets --------------------------------------------------------------

def display_records(passings):
    """The lap record of each (transponder, time in ms) passing of one run, as the
    lap-time table makes it: 0 on a transponder's first passing and after a time that went
    back, else the time since its last passing."""
    last = {}
    records = []
    for transponder, ms in passings:
        lap = ms - last[transponder] if transponder in last else 0
        last[transponder] = ms
        records.append(lap_record(transponder, max(lap, 0)))
    return records


class StreamPeer:
    """A decoder (or scoring program) on loopback TCP that sends `data` to the one bridge
    that connects, and then keeps the connection open: the stream ends, the link does not."""

    def __init__(self, data):
        self.data = data
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.sent = threading.Event()
        self.connection = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            self.connection, _ = self.listener.accept()
            self.connection.sendall(self.data)
            self.sent.set()
        except OSError:
            pass

    def close(self):
        for sock in (self.connection, self.listener):
            if sock is not None:
                sock.close()
