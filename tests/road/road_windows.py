#!/usr/bin/env python3
"""The road end to end on Windows: the engine and its transmitter channel run under Wine
(road-harness.exe) between the Linux decoder-sim and tx-monitor. Each tool publishes its
pty as a COM port in the Wine prefix's dosdevices. Checked: the exact record bytes for
both protocols (Tranx-2 over loopback TCP, Tranx-2.5 over a serial COM port) and the lost
link when the decoder goes away.

    road_windows.py --tools DIR --work DIR --harness road-harness.exe --wine-run wine-run.sh --prefix DIR

Runs every case in turn (or those named with --case). Exit status 0 passed, 1 failed,
77 skipped (the Linux tools are not built)."""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness.records import check_laps, match_sent, wait_records  # noqa: E402
from harness.process import Failure  # noqa: E402
from harness.rig import Rig, main, require_tools  # noqa: E402
from harness.wine import DosDevices  # noqa: E402

TX_COM = 61
DECODER_COM = 62


class Road(Rig):
    """A case of road-harness.exe: the tools publish their ptys straight into the
    prefix's dosdevices, which the prefix made by wine-run.sh shares with the other
    Windows tests."""

    def __init__(self, case, args):
        super().__init__(case, args.tools, args.work)
        self.args = args
        self.dosdevices = DosDevices(args.prefix)
        self.ports_dir = self.dosdevices.folder

    def publish(self, com):
        """Wine looks COM<n> up as com<n>: a lower-case name leads to the tool's link."""
        self.dosdevices.link(com, "COM%d" % com)

    def run_bridge(self, *args):
        bridge = self.spawn("road-harness", ["bash", self.args.wine_run, self.args.prefix, self.args.harness] +
                            [str(a) for a in args])
        bridge.wait(120)
        if bridge.proc.returncode != 0:
            raise Failure("road-harness ended with %s:\n%s" % (bridge.proc.returncode, bridge.output()))
        return bridge

    def stop(self):
        super().stop()
        self.dosdevices.remove()


def case_tranx2_over_tcp(road):
    monitor = road.start_monitor(TX_COM)
    sim, port = road.start_simulator("--protocol", "tranx2", "--tcp", 0, "--transponders", 2, "--first", 1234,
                                     "--lap", 1, "--spread", 0, "--status", 1)
    bridge = road.run_bridge("--tx", TX_COM, "--tcp", port, "--protocol", 3, "--seconds", 6)
    if "lost" in bridge.lines():
        raise Failure("the link was lost:\n" + bridge.output())
    records = match_sent(sim, monitor, "bridge connected", 6)
    return "%d records" % len(records)


def case_tranx25_over_serial(road):
    monitor = road.start_monitor(TX_COM)
    road.start_simulator("--protocol", "tranx25", "--com", DECODER_COM, "--ports-dir", road.ports_dir,
                         "--transponders", 2, "--first", 987654, "--lap", 1, "--spread", 0, "--status", 1)
    road.run_bridge("--tx", TX_COM, "--com", DECODER_COM, "--protocol", 4, "--seconds", 6)
    # The simulator's pty carries no "connected" line, and the run starts while the
    # simulator already sends: the monitor's records are a run of what was sent, the
    # first of each transponder with lap 0.
    records = wait_records(monitor, 6)
    check_laps(records, 1000)
    return "%d records" % len(records)


def case_lost_link(road):
    monitor = road.start_monitor(TX_COM)
    sim, port = road.start_simulator("--protocol", "tranx2", "--tcp", 0, "--transponders", 1, "--first", 4321,
                                     "--lap", 1, "--spread", 0, "--count", 3)
    bridge = road.run_bridge("--tx", TX_COM, "--tcp", port, "--protocol", 3, "--seconds", 30)
    if "lost" not in bridge.lines():
        raise Failure("the lost link was not seen:\n" + bridge.output())
    records = match_sent(sim, monitor, "bridge connected", 1)
    return "lost after %d records" % len(records)


CASES = {
    "tranx2_over_tcp": case_tranx2_over_tcp,
    "tranx25_over_serial": case_tranx25_over_serial,
    "lost_link": case_lost_link,
}


def add_options(parser):
    parser.add_argument("--harness", required=True, help="road-harness.exe")
    parser.add_argument("--wine-run", required=True, help="cmake/wine-run.sh")
    parser.add_argument("--prefix", required=True, help="the Wine prefix of the Windows tests")


def make_road(case, args):
    require_tools(args.tools, ("decoder-sim", "tx-monitor"))
    return Road(case, args)


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, make_road, add_options))
