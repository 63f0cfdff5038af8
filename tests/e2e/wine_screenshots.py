#!/usr/bin/env python3
"""Screenshots of VavizodudOd.exe under Wine, with window frames (Wine's own desktop
window draws them on a screen without a window manager), for looking at and for the
docs: the main window idle, "Select Port", "TCP/IP Settings", the About box and the
main window running, at each screen scale asked for (--dpi 96 is 100 %, 144 is 150 %,
192 is 200 %; Wine takes it from its LogPixels setting). Driven by keyboard only, as
the desktop is one X window; each step waits until the screen has changed and settled.

    wine_screenshots.py --exe VavizodudOd.exe --tools DIR --work DIR --prefix DIR --out DIR [--dpi 96 --dpi 144]

Files: main-idle-100.png, select-port-100.png, tcpip-100.png, about-100.png,
main-running-100.png (the suffix is the scale in per cent).
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True

from harness.cases import TcpDecoder
from harness.process import Failure, wait_for
from harness.records import monitor_records
from test_window_wine import WINE, WineSession, wine_env

DESKTOP = (1024, 768)
# The main window with its frame at 100 %, from the desktop's top-left corner.
WINDOW_AT_100 = (490, 340)


def magick(*args):
    return subprocess.run(["convert"] + list(args), check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode().strip()


def window_box(picture):
    """Where the windows are on the desktop: (width, height, left, top) of all that is not
    the desktop's own colour, which its far corner shows."""
    colour = magick(picture, "-format", "%%[pixel:p{%d,%d}]" % (DESKTOP[0] - 1, DESKTOP[1] - 1), "info:")
    box = magick(picture, "-bordercolor", colour, "-border", "1", "-fuzz", "3%", "-format", "%@", "info:")
    size, left, top = box.split("+")
    width, height = size.split("x")
    return int(width), int(height), int(left) - 1, int(top) - 1


def set_dpi(session, dpi):
    """Wine reads the scale when a program starts: the user's setting, and the machine's
    that a program without the user's falls back on."""
    env = wine_env(session.prefix)
    for key in (r"HKCU\Control Panel\Desktop",
                r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts"):
        subprocess.run([WINE, "reg.exe", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=120)
    subprocess.run(["wineserver", "-w"], env=env, timeout=120)


class Screen:
    """The desktop as pictures: a step is done when the screen has changed and holds
    still (two pictures a moment apart alike; a caret that blinks settles between its
    blinks)."""

    def __init__(self, session):
        self.s = session
        self.count = 0
        self.last = self.grab()

    def grab(self):
        self.count += 1
        self.path = os.path.join(self.s.folder, "grab-%d.png" % (self.count % 4))
        self.s.x.run("import", "-window", "root", self.path)
        with open(self.path, "rb") as picture:
            return picture.read()

    def settled_change(self, what, timeout=60):
        before = self.last

        def changed_and_still():
            first = self.grab()
            if first == before:
                return None
            time.sleep(0.25)
            return first if self.grab() == first else None

        self.last = wait_for(what, changed_and_still, timeout=timeout, interval=0.3)

    def keys(self, what, *keys):
        self.s.x.key(*keys)
        self.settled_change(what)


def shoot(args, dpi):
    scale = round(dpi * 100 / 96)
    s = WineSession("screenshots-%d" % scale, args.exe, args.tools, args.work, args.prefix)
    try:
        set_dpi(s, dpi)
        s.start_x()
        monitor = s.start_monitor(5)
        decoder = TcpDecoder("--transponders", 4, "--lap", "1.5", "--spread", 0.3, "--status", 1)
        sim = decoder.start(s)
        s.settings("set-int", "ComPortTolTx", 5, *decoder.settings())
        # "Select Port" lists what SERIALCOMM names, as on Windows; without this the
        # monitor's COM5 is missing from it and the picture shows only Wine's own COM1.
        s.register_published_ports()
        env = wine_env(s.prefix, s.xvfb.display)
        screen = Screen(s)
        s.window = s.spawn("window", [WINE, "explorer", "/desktop=vavi,%dx%d" % DESKTOP, s.program], env=env,
                           cwd=s.app_dir)
        # The whole window drawn, at least about its size at 100 % (how much larger it is
        # at another scale depends on the dialog font's sizes), and holding still.
        least = [round(n * 0.9) for n in WINDOW_AT_100]

        def window_shown():
            screen.grab()
            width, height, _, _ = window_box(screen.path)
            if width < least[0] or height < least[1]:
                return None
            first = screen.last = screen.grab()
            time.sleep(1)
            return window_box(screen.path) if screen.grab() == first else None

        try:
            width, height, left, top = wait_for("the main window to show", window_shown, timeout=120, interval=0.5)
        except Failure:
            shutil.copy(screen.path, os.path.join(args.out, "not-shown-%d.png" % scale))
            raise

        def shot(name):
            raw = os.path.join(s.folder, name + ".raw.png")
            with open(raw, "wb") as picture:
                picture.write(screen.last)
            out = os.path.join(args.out, "%s-%d.png" % (name, scale))
            # A palette of its own keeps the file small; the window has few colours.
            magick(raw, "-crop", "%dx%d+%d+%d" % (width, height, left, top), "+repage", "-strip", "+dither", "-colors", "64",
                   "PNG8:" + out)
            print("saved", out, flush=True)

        shot("main-idle")
        # The keyboard starts on EXIT; tab order: EXIT, Set TolTX Port, Start, Com Type,
        # Protocol, Settings.
        screen.keys('"Select Port" to open', "Tab", "space")
        shot("select-port")
        screen.keys('"Select Port" to close', "Escape")
        screen.keys('"TCP/IP Settings" to open', "Tab", "Tab", "Tab", "Tab", "space")
        shot("tcpip")
        screen.keys('"TCP/IP Settings" to close', "Escape")
        screen.keys("the window menu to open", "alt+space")
        # From the top the first Up wraps to the last entry, the race log; About is above it.
        screen.keys("the About box to open", "Up", "Up", "Return")
        shot("about")
        screen.keys("the About box to close", "Return")
        # Start: shift+Tab from Settings: Protocol, Com Type, Start.
        s.x.key("shift+Tab", "shift+Tab", "shift+Tab", "space")
        wait_for("records on the monitor", lambda: len(monitor_records(monitor.lines())) >= 6)
        # The lamps flash with every passing: the screen never holds still for long.
        time.sleep(0.5)
        screen.last = screen.grab()
        shot("main-running")
        if not sim.running():
            raise Failure("the simulator ended")
    finally:
        s.close(keep=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--prefix", required=True, help="a Wine prefix of its own: its scale is changed")
    parser.add_argument("--out", required=True)
    parser.add_argument("--dpi", type=int, action="append", help="96 (100 %%), 144 (150 %%), 192 (200 %%); repeatable")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for dpi in args.dpi or [96]:
        shoot(args, dpi)
    return 0


if __name__ == "__main__":
    sys.exit(main())
