#!/usr/bin/env python3
"""The road end to end on Windows: the engine and its transmitter channel run under Wine
(road-harness.exe) between the Linux decoder-sim and tx-monitor. Each tool publishes its
pty as a COM port in the Wine prefix's dosdevices. Checked: the exact record bytes for
both protocols (Tranx-2 over loopback TCP, Tranx-2.5 over a serial COM port) and the lost
link when the decoder goes away. Exit status 77 (skipped, with the reason printed) when
the Linux tools are not built."""

import argparse
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Child, Failure, expected_records, monitor_records, wait_for  # noqa: E402

def lines_after(lines, marker):
    """The lines after the last one that starts with `marker`."""
    starts = [i for i, line in enumerate(lines) if line.startswith(marker)]
    return lines[starts[-1] + 1:] if starts else []


TX_COM = 61
DECODER_COM = 62


class Road:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.dosdevices = os.path.join(args.prefix, "dosdevices")
        self.children = []
        self.links = []

    def tool(self, name):
        return os.path.join(self.args.tools, name)

    def spawn(self, name, argv):
        child = Child(name, argv, os.path.join(self.work, "%s-%d.log" % (name, len(self.children))))
        self.children.append(child)
        return child

    def publish(self, com):
        """Wine looks COM<n> up as com<n>: a lower-case name leads to the tool's link."""
        lower = os.path.join(self.dosdevices, "com%d" % com)
        if os.path.lexists(lower):
            os.unlink(lower)
        os.symlink("COM%d" % com, lower)
        self.links.append(lower)

    def start_monitor(self):
        monitor = self.spawn("tx-monitor", [self.tool("tx-monitor"), "--com", str(TX_COM), "--ports-dir",
                                            self.dosdevices, "--raw"])
        wait_for("tx-monitor to publish COM%d" % TX_COM,
                 lambda: os.path.islink(os.path.join(self.dosdevices, "COM%d" % TX_COM)))
        self.publish(TX_COM)
        return monitor

    def start_simulator(self, *args):
        sim = self.spawn("decoder-sim", [self.tool("decoder-sim")] + [str(a) for a in args])
        line = wait_for("decoder-sim to listen",
                        lambda: next((l for l in sim.lines() if l.startswith(("listening on ", "serving COM"))), None))
        match = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not match:
            self.publish(DECODER_COM)
        return sim, (int(match.group(1)) if match else None)

    def run_bridge(self, *args):
        bridge = self.spawn("road-harness", ["bash", self.args.wine_run, self.args.prefix, self.args.harness] +
                            [str(a) for a in args])
        bridge.wait(120)
        if bridge.proc.returncode != 0:
            raise Failure("road-harness ended with %s:\n%s" % (bridge.proc.returncode, bridge.output()))
        return bridge

    def stop(self):
        for child in reversed(self.children):
            child.stop()
        for link in self.links:
            if os.path.lexists(link):
                os.unlink(link)


def check(sim, monitor, at_least):
    records = wait_for("%d lap records on the monitor" % at_least,
                       lambda: (lambda r: r if len(r) >= at_least else None)(monitor_records(monitor.lines())))
    expected = expected_records(lines_after(sim.lines(), "bridge connected"))
    if records != expected[:len(records)]:
        raise Failure("records differ from what the simulator sent\n got      %r\n expected %r" %
                      (records, expected[:len(records)]))
    return records


def case_tranx2_over_tcp(road):
    monitor = road.start_monitor()
    sim, port = road.start_simulator("--protocol", "tranx2", "--tcp", 0, "--transponders", 2, "--first", 1234,
                                     "--lap", 1, "--spread", 0, "--status", 1)
    bridge = road.run_bridge("--tx", TX_COM, "--tcp", port, "--protocol", 3, "--seconds", 6)
    if "lost" in bridge.lines():
        raise Failure("the link was lost:\n" + bridge.output())
    records = check(sim, monitor, 6)
    return "%d records" % len(records)


def case_tranx25_over_serial(road):
    monitor = road.start_monitor()
    sim, _ = road.start_simulator("--protocol", "tranx25", "--com", DECODER_COM, "--ports-dir", road.dosdevices,
                                  "--transponders", 2, "--first", 987654, "--lap", 1, "--spread", 0, "--status", 1)
    road.run_bridge("--tx", TX_COM, "--com", DECODER_COM, "--protocol", 4, "--seconds", 6)
    # The simulator's pty carries no "connected" line: every passing it sent counts.
    records = wait_for("6 lap records on the monitor",
                       lambda: (lambda r: r if len(r) >= 6 else None)(monitor_records(monitor.lines())))
    sent = expected_records(sim.lines())
    # The run starts while the simulator already sends: the monitor's records are a run
    # of what was sent, the first of each transponder with lap 0.
    first = {}
    for record in records:
        transponder = int(record[1:8])
        if transponder not in first:
            first[transponder] = record
            if record != b"\x02" + b"%07d" % transponder + b"0000000\x03":
                raise Failure("first record of %d is %r" % (transponder, record))
        elif record != b"\x02" + b"%07d" % transponder + b"0010000\x03":
            raise Failure("lap record of %d is %r (sent: %r)" % (transponder, record, sent[-4:]))
    return "%d records" % len(records)


def case_lost_link(road):
    monitor = road.start_monitor()
    sim, port = road.start_simulator("--protocol", "tranx2", "--tcp", 0, "--transponders", 1, "--first", 4321,
                                     "--lap", 1, "--spread", 0, "--count", 3)
    bridge = road.run_bridge("--tx", TX_COM, "--tcp", port, "--protocol", 3, "--seconds", 30)
    if "lost" not in bridge.lines():
        raise Failure("the lost link was not seen:\n" + bridge.output())
    records = check(sim, monitor, 1)
    return "lost after %d records" % len(records)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", required=True)
    parser.add_argument("--harness", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()
    for tool in ("decoder-sim", "tx-monitor"):
        if not os.access(os.path.join(args.tools, tool), os.X_OK):
            print("skipped: %s is not built in %s (the Linux build makes it)" % (tool, args.tools))
            return 77
    failed = 0
    for case in (case_tranx2_over_tcp, case_tranx25_over_serial, case_lost_link):
        work = tempfile.mkdtemp(prefix="vavi-road-")
        road = Road(args, work)
        try:
            print("%s: ok, %s" % (case.__name__[5:], case(road)))
            shutil.rmtree(work, ignore_errors=True)
        except Failure as failure:
            failed += 1
            print("%s: FAILED: %s\n(logs in %s)" % (case.__name__[5:], failure, work))
            for child in road.children:
                print("---- %s ----\n%s" % (child.name, child.output()[-3000:]))
        finally:
            road.stop()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
