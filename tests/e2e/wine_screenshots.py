#!/usr/bin/env python3
"""Screenshots of VavizodudOd.exe under Wine, with window frames (Wine's own desktop
window draws them on a screen without a window manager), for looking at and for the
README: the main window idle and running, an open list, "Select Port", "TCP/IP
Settings" and the About box. Driven by keyboard only, as the desktop is one X window.

    wine_screenshots.py --exe VavizodudOd.exe --tools DIR --work DIR --prefix DIR --out DIR
"""

import argparse
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True

from harness.cases import TcpDecoder
from harness.process import Failure, wait_for
from harness.records import monitor_records
from test_window_wine import WINE, WineSession, wine_env

DESKTOP = "800x600"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    s = WineSession("screenshots", args.exe, args.tools, args.work, args.prefix)
    try:
        s.start_x()
        monitor = s.start_monitor(5)
        decoder = TcpDecoder("--transponders", 4, "--lap", "1.5", "--spread", 0.3, "--status", 1)
        sim = decoder.start(s)
        s.settings("set-int", "ComPortTolTx", 5, *decoder.settings())
        env = wine_env(s.prefix, s.xvfb.display)
        s.window = s.spawn("window", [WINE, "explorer", "/desktop=vavi,%s" % DESKTOP, s.program], env=env,
                           cwd=s.app_dir)
        time.sleep(8)

        def shot(name, geometry="490x340+0+0"):
            raw = os.path.join(s.folder, name + ".raw.png")
            s.x.screenshot(raw)
            subprocess.run(["convert", raw, "-crop", geometry, "+repage", os.path.join(args.out, name + ".png")],
                           check=True)
            print("saved", os.path.join(args.out, name + ".png"), flush=True)

        keys = s.x.key
        shot("main-idle")
        # Tab order: EXIT, Set TolTX Port, Start, Com Type, Protocol.
        keys("Tab", "Tab", "Tab", "Tab", "alt+Down")
        time.sleep(1)
        shot("protocol-list", "490x420+0+0")
        keys("alt+Up")
        keys("shift+Tab", "shift+Tab", "shift+Tab", "space")
        time.sleep(2)
        shot("select-port")
        keys("Escape")
        time.sleep(1)
        # Settings: from Set TolTX Port on, Tab: Start, Com Type, Protocol, Settings.
        keys("Tab", "Tab", "Tab", "Tab", "space")
        time.sleep(2)
        shot("tcpip")
        keys("Escape")
        time.sleep(1)
        keys("alt+space", "Up", "Return")
        time.sleep(2)
        shot("about")
        keys("Return")
        time.sleep(1)
        # Start: shift+Tab from Settings: Protocol, Com Type, Start.
        keys("shift+Tab", "shift+Tab", "shift+Tab", "space")
        wait_for("records on the monitor", lambda: len(monitor_records(monitor.lines())) >= 6)
        shot("main-running")
        if not sim.running():
            raise Failure("the simulator ended")
    finally:
        s.close(keep=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
