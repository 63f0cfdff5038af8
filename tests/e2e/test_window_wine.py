#!/usr/bin/env python3
"""End-to-end cases of the real VavizodudOd.exe under Wine: the Windows window on
Xvfb, driven with clicks and keys, between the Linux decoder simulator and the
lap-display monitor. The monitor's pseudo-terminal (and a serial decoder's) is a COM
port of the Wine prefix; a network decoder is reached over loopback TCP.

    test_window_wine.py --case NAME --exe VavizodudOd.exe --tools DIR --work DIR --prefix DIR
    test_window_wine.py --case installer --msi VavizodudOd-<version>-win64.msi --wxs FILE --stage DIR ...

The installer case installs the package with msiexec instead of copying the .exe; it
makes the higher version for the upgrade with wixl from the files in --stage.

The prefix is made on first use, with the fonts Wine's dialogs need; cases that share
it must not run at the same time. Exit status 0 passed, 1 failed, 77 skipped (no Wine,
Xvfb or xdotool).
"""

import argparse
import fcntl
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True

from harness import SETTINGS, Failure, Session, Skip, run_case, wait_for
from test_window import (NETWORK, SERIAL, TRANX2, TRANX25, LAP, at_least, check_run, final_check,
                         change_settings_in_dialogs, read_back, monitor_records)

WINE = os.environ.get("VAVI_WINE", "/usr/lib/wine/wine64")
FONTS = "/usr/share/wine/fonts"


def wine_env(prefix, display=None):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d;mscoree=d;mshtml=d")
    env.pop("WAYLAND_DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    else:
        env.pop("DISPLAY", None)
    return env


def make_prefix(prefix):
    """A Wine prefix with the fonts dialogs are drawn in; made once, under a lock."""
    if not os.access(WINE, os.X_OK):
        raise Skip("Wine is not installed (%s)" % WINE)
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(prefix, ".made")):
            return
        env = wine_env(prefix)
        subprocess.run([WINE, "wineboot.exe", "-i"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        subprocess.run(["wineserver", "-w"], env=env, timeout=120)
        fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
        os.makedirs(fonts, exist_ok=True)
        for font in glob.glob(os.path.join(FONTS, "*")):
            shutil.copy(font, fonts)
        open(os.path.join(prefix, ".made"), "w").close()


class WineSession(Session):
    """A case of the Windows program: its own folder with the .exe, the shared prefix,
    COM ports of the prefix pointing at the case's pseudo-terminals."""

    def __init__(self, case, exe, tools_dir, work_root, prefix):
        make_prefix(prefix)
        super().__init__(case, exe, tools_dir, work_root)
        self.prefix = prefix
        os.remove(self.program)
        self.program = os.path.join(self.app_dir, "VavizodudOd.exe")
        shutil.copy2(exe, self.program)
        self.com_links = []
        # A server of an earlier case may still serve another display.
        subprocess.run(["wineserver", "-k"], env=wine_env(prefix), stderr=subprocess.DEVNULL)

    def map_com(self, com):
        """COM<com> of the prefix is the pseudo-terminal the case's peer published."""
        target = os.readlink(os.path.join(self.ports_dir, "COM%d" % com))
        link = os.path.join(self.prefix, "dosdevices", "com%d" % com)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(target, link)
        self.com_links.append(link)

    def start_monitor(self, com):
        monitor = super().start_monitor(com)
        self.map_com(com)
        return monitor

    def start_window(self):
        env = wine_env(self.prefix, self.xvfb.display)
        self.window = self.spawn("window", [WINE, self.program], env=env, cwd=self.app_dir)
        # Without a window manager, each Wine window is an X window of its client area.
        self.main = wait_for("the main window to show", lambda: self._one(self.x.windows_named("VavizodudOd")),
                             timeout=90)
        from harness import DialogUnits, MAIN_SIZE
        self.du = DialogUnits(self.x.geometry(self.main), *MAIN_SIZE)
        time.sleep(1.0)
        return self.main

    def set_tcpip(self, address, port):
        """As the Linux case does it, but with the keys of Windows' edit fields, which
        know no Ctrl+A: each field's text is selected with Home, Shift+End."""
        from harness import DialogUnits, TCPIP_SIZE, IP_ADDRESS_FIRST_FIELD, IP_PORT
        dialog = self.open_dialog(SETTINGS, "TCP/IP Settings")
        du = DialogUnits(self.x.geometry(dialog), *TCPIP_SIZE)
        self.x.click(dialog, *du.centre(*IP_ADDRESS_FIRST_FIELD))
        for field, text in enumerate(address.split(".")):
            # The address control selects a field's text as it moves into it.
            self.x.key("Home", "shift+End")
            self.x.type(text + ("." if field < 3 else ""))
        self.x.click(dialog, *du.centre(*IP_PORT))
        self.x.key("Home", "shift+End")
        self.x.type(str(port))
        time.sleep(0.3)
        self.x.screenshot(self.path("tcpip.png"), dialog)
        self.x.key("Return")
        self.wait_gone(dialog, '"TCP/IP Settings" to close')

    def choose_last_port(self, control):
        """End selects the list's last entry ("Com 99" sorts after the system's COM1 to COM9)."""
        from harness import DialogUnits, SELECT_PORT_SIZE
        dialog = self.open_dialog(control, "Select Port")
        du = DialogUnits(self.x.geometry(dialog), *SELECT_PORT_SIZE)
        # A click on the first entry gives the list the keyboard.
        self.x.click(dialog, *du.centre(10, 8, 99, 4))
        time.sleep(0.3)
        self.x.key("End")
        time.sleep(0.3)
        self.x.screenshot(self.path("select-port.png"), dialog)
        self.x.key("Return")
        self.wait_gone(dialog, '"Select Port" to close')

    def close(self, keep):
        super().close(keep)
        subprocess.run(["wineserver", "-k"], env=wine_env(self.prefix), stderr=subprocess.DEVNULL)
        for link in self.com_links:
            if os.path.lexists(link):
                os.remove(link)


def expect_exit(s):
    status = s.exit_normally()
    if status != 0:
        raise Failure("the program ended with status %d" % status)


def case_tcp_run_lost_connection(s):
    """Records byte for byte over loopback TCP; the decoder killed: one "Lost
    Connection!" box, then idle: "Settings" opens its dialog and Start runs again."""
    s.start_x()
    monitor = s.start_monitor(5)
    sim_args = ("--protocol", "tranx2", "--transponders", 2, "--first", 1234, "--lap", LAP, "--spread", 0,
                "--status", 1)
    sim, port = s.start_simulator("--tcp", 0, *sim_args)
    s.settings("set-int", "ComPortTolTx", 5, "set-int", "ComType", NETWORK, "set-int", "ProtocolType", TRANX2,
               "set-string", "IPAddress", "127.0.0.1", "set-int", "IPPort", port)
    s.start_window()
    s.press_start()
    wait_for("the bridge to connect", lambda: "bridge connected" in sim.output())
    check_run(sim, monitor, "bridge connected", count=4)

    before = s.x.visible_windows()
    sim.signal(signal.SIGKILL)
    sim.wait()
    s.new_windows(before, 'the "Lost Connection!" message box')
    time.sleep(1.0)
    boxes = [w for w in s.x.visible_windows() - before if s.x.name(w) == "VavizodudOd"]
    if len(boxes) != 1:
        raise Failure("expected one message box, got %r" % sorted(s.x.visible_windows() - before))
    s.x.focus(boxes[0])
    s.x.key("Return")
    s.wait_gone(boxes[0], "the message box to close")
    time.sleep(1.0)
    if len(s.x.windows_named("VavizodudOd")) != 1:
        raise Failure("a second box followed the first")

    dialog = s.open_dialog(SETTINGS, "TCP/IP Settings")
    s.x.key("Escape")
    s.wait_gone(dialog, '"TCP/IP Settings" to close')

    already = len(monitor_records(monitor.lines()))
    sim2, _ = s.start_simulator("--tcp", port, *sim_args)
    s.press_start()
    wait_for("the bridge to connect again", lambda: "bridge connected" in sim2.output())
    records = wait_for("records of the new run", at_least(already + 2, lambda: monitor_records(monitor.lines())))
    if records[already] not in (b"\x020001234" b"0000000\x03", b"\x020001235" b"0000000\x03"):
        raise Failure("the new run began with %r" % records[already])
    expect_exit(s)
    wait_for("the bridge to hang up", lambda: "bridge disconnected" in sim2.output())


def case_serial_decoder(s):
    """A Tranx-2.5 decoder on a COM port of its own: records byte for byte."""
    s.start_x()
    monitor = s.start_monitor(6)
    sim, _ = s.start_simulator("--protocol", "tranx25", "--com", 7, "--ports-dir", s.ports_dir,
                               "--transponders", 2, "--first", 987654, "--lap", LAP, "--spread", 0, "--status", 1)
    s.map_com(7)
    s.settings("set-int", "ComPortTolTx", 6, "set-int", "ComType", SERIAL, "set-int", "ProtocolType", TRANX25,
               "set-int", "ComPortDec", 7)
    s.start_window()
    s.press_start()
    wait_for("the bridge to open COM7", lambda: "bridge opened COM7" in sim.output())
    check_run(sim, monitor, "bridge opened COM7", count=4)
    expect_exit(s)
    wait_for("the bridge to close COM7", lambda: "bridge closed COM7" in sim.output())
    final_check(sim, monitor, "bridge opened COM7")


def case_settings_saved_at_exit(s):
    """Settings chosen in both dialogs and both lists are in the file after EXIT."""
    s.start_x()
    master, slave = os.openpty()
    os.makedirs(s.ports_dir, exist_ok=True)
    os.symlink(os.ttyname(slave), os.path.join(s.ports_dir, "COM99"))
    s.map_com(99)
    s.settings("set-int", "ComPortTolTx", 5, "set-int", "ComType", SERIAL, "set-int", "ProtocolType", 2,
               "set-int", "ComPortDec", 0)
    before = open(s.settings_file, "rb").read()
    s.start_window()
    change_settings_in_dialogs(s)
    if open(s.settings_file, "rb").read() != before:
        raise Failure("the settings file changed while the program runs")
    expect_exit(s)
    got = read_back(s)
    want = {"ComPortTolTx": "99", "ComType": "0", "ProtocolType": "4", "IPAddress": "10.1.2.3", "IPPort": "5124"}
    if got != want:
        raise Failure("saved settings %r, expected %r\n%s" % (got, want, "\n".join(s.settings_dump())))
    os.close(master)
    os.close(slave)


# ---- the installer -------------------------------------------------------------

UNINSTALL_KEYS = [root + r"\Software\Microsoft\Windows\CurrentVersion\Uninstall" for root in ("HKCU", "HKLM")]
PUBLISHER = "VavizodudOd developers"


def windows_path(path):
    """The path as a Wine program sees it, through the prefix's drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def msi_property(msi, name):
    table = subprocess.run(["msiinfo", "export", msi, "Property"], stdout=subprocess.PIPE, check=True,
                           timeout=60).stdout.decode()
    for line in table.splitlines():
        key, _, value = line.partition("\t")
        if key == name:
            return value
    raise Failure("%s has no property %s" % (msi, name))


def msi_summary(msi, name):
    info = subprocess.run(["msiinfo", "suminfo", msi], stdout=subprocess.PIPE, check=True, timeout=60).stdout.decode()
    for line in info.splitlines():
        key, _, value = line.partition(": ")
        if key == name:
            return value
    raise Failure("%s has no summary %s" % (msi, name))


class Installer:
    """msiexec in the session's prefix, quietly, each run with a log of its own."""

    def __init__(self, s):
        self.s = s
        self.runs = 0

    def msiexec(self, action, msi, expect=0):
        self.runs += 1
        log = self.s.path("msiexec-%d.log" % self.runs)
        result = subprocess.run([WINE, "msiexec", action, windows_path(msi), "/qn", "/l*v", windows_path(log)],
                                env=wine_env(self.s.prefix), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=300)
        text = open(log, "rb").read().decode("utf-8", "replace") if os.path.exists(log) else ""
        if expect is not None and result.returncode != expect:
            raise Failure("msiexec %s %s ended with %d\n%s" % (action, os.path.basename(msi), result.returncode,
                                                                text[-3000:]))
        return text

    def uninstall_entry(self, product_code):
        """The values of the product's entry under installed apps; None without one."""
        for key in UNINSTALL_KEYS:
            result = subprocess.run([WINE, "reg", "query", key + "\\" + product_code], env=wine_env(self.s.prefix),
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
            if result.returncode == 0:
                values = {}
                for line in result.stdout.decode("utf-8", "replace").splitlines():
                    match = re.match(r"^\s+(\S+)\s+REG_\w+\s*(.*)$", line)
                    if match:
                        values[match.group(1)] = match.group(2).strip()
                return values
        return None


def installed_folder(prefix):
    """%LOCALAPPDATA%\\Programs\\VavizodudOd of the prefix's user."""
    return glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local", "Programs", "VavizodudOd"))


def start_menu_entry(prefix):
    return glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming", "Microsoft", "Windows",
                                  "Start Menu", "Programs", "VavizodudOd.lnk"))


def higher_version(msi, wxs, stage, folder):
    """The same package with the fourth field of its version one higher, as the next
    release would be: the upgrade a user installs over this one."""
    version = msi_property(msi, "ProductVersion")
    fields = [int(f) for f in version.split(".")]
    fields += [0] * (4 - len(fields))
    next_version = "%d.%d.%d.%d" % (fields[0], fields[1], fields[2], fields[3] + 1)
    upgrade_below = "%d.%d.%d" % (fields[0], fields[1], fields[2] + 1)
    out = os.path.join(folder, "VavizodudOd-%s-win64.msi" % next_version)
    result = subprocess.run(["wixl", "-a", "x64", "-D", "Version=" + next_version, "-D", "UpgradeBelow=" + upgrade_below,
                             "-D", "Publisher=" + msi_property(msi, "Manufacturer"),
                             "-D", "Description=" + msi_summary(msi, "Comments").split(" - ", 1)[-1],
                             "-D", "Exe=VavizodudOd.exe", "-D", "Icon=app.ico", "-D", "SettingsKeptDll=SettingsKept.dll",
                             "-o", out, wxs], cwd=stage, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    if result.returncode != 0:
        raise Failure("wixl could not make %s:\n%s" % (next_version, result.stdout.decode(errors="replace")))
    return out, next_version


def case_installer(s):
    """The installer under Wine, quietly as an administrator's script would run it:
    installed per user with its Start-menu entry and its entry under installed apps;
    the installed program run end to end (one record reaches the monitor) and left
    with EXIT, which writes its settings file; a higher version installed over it keeps
    that file byte for byte and replaces the entry; the uninstall removes everything
    but the settings file and says so."""
    msi = s.msi
    product = msi_property(msi, "ProductCode")
    version = msi_property(msi, "ProductVersion")
    setup = Installer(s)
    # A run that failed half-way may have left its install in the shared prefix.
    setup.msiexec("/x", msi, expect=None)
    for folder in installed_folder(s.prefix):
        shutil.rmtree(folder)

    setup.msiexec("/i", msi)
    folders = installed_folder(s.prefix)
    if len(folders) != 1 or sorted(os.listdir(folders[0])) != ["VavizodudOd.exe"]:
        raise Failure("installed: %r" % [(f, os.listdir(f)) for f in folders])
    folder = folders[0]
    if not start_menu_entry(s.prefix):
        raise Failure("no Start-menu entry")
    entry = setup.uninstall_entry(product)
    if entry is None:
        raise Failure("no entry under installed apps for %s" % product)
    for name, want in (("DisplayName", "VavizodudOd"), ("DisplayVersion", version), ("Publisher", PUBLISHER)):
        if entry.get(name) != want:
            raise Failure("installed apps show %s %r, expected %r (%r)" % (name, entry.get(name), want, entry))
    # The icon of the entry: Windows Installer keeps the package's ARPPRODUCTICON
    # beside its own records of the product.
    if not glob.glob(os.path.join(s.prefix, "drive_c", "users", "*", "AppData", "Roaming", "Microsoft", "Installer",
                                  product, "VavizodudOd.ico")):
        raise Failure("the installed apps' icon was not kept")

    # The installed program, as the Start-menu entry starts it.
    s.app_dir = folder
    s.program = os.path.join(folder, "VavizodudOd.exe")
    s.settings_file = os.path.join(folder, "VavizodudOd.TOL")
    s.start_x()
    monitor = s.start_monitor(5)
    sim, port = s.start_simulator("--tcp", 0, "--protocol", "tranx2", "--transponders", 1, "--first", 4711,
                                  "--lap", LAP, "--spread", 0, "--status", 1)
    s.settings("set-int", "ComPortTolTx", 5, "set-int", "ComType", NETWORK, "set-int", "ProtocolType", TRANX2,
               "set-string", "IPAddress", "127.0.0.1", "set-int", "IPPort", port)
    s.start_window()
    s.press_start()
    wait_for("the bridge to connect", lambda: "bridge connected" in sim.output())
    check_run(sim, monitor, "bridge connected", count=1)
    expect_exit(s)
    settings = open(s.settings_file, "rb").read()

    higher, next_version = higher_version(msi, s.wxs, s.stage, s.folder)
    setup.msiexec("/i", higher)
    if sorted(os.listdir(folder)) != ["VavizodudOd.TOL", "VavizodudOd.exe"]:
        raise Failure("after the upgrade: %r" % os.listdir(folder))
    if open(s.settings_file, "rb").read() != settings:
        raise Failure("the upgrade changed the settings file")
    if setup.uninstall_entry(product) is not None:
        raise Failure("the old version is still listed after the upgrade")
    new_product = msi_property(higher, "ProductCode")
    entry = setup.uninstall_entry(new_product)
    if entry is None or entry.get("DisplayVersion") != next_version:
        raise Failure("installed apps after the upgrade: %r" % entry)

    log = setup.msiexec("/x", higher)
    if sorted(os.listdir(folder)) != ["VavizodudOd.TOL"]:
        raise Failure("after the uninstall: %r" % os.listdir(folder))
    if open(s.settings_file, "rb").read() != settings:
        raise Failure("the uninstall changed the settings file")
    if start_menu_entry(s.prefix) or setup.uninstall_entry(new_product) is not None:
        raise Failure("the Start-menu entry or the entry under installed apps outlived the uninstall")
    if "Its settings file is kept:" not in log or "VavizodudOd.TOL" not in log:
        raise Failure("the uninstall did not say that the settings file is kept:\n" + log[-3000:])
    shutil.rmtree(folder)


CASES = {
    "tcp_run_lost_connection": case_tcp_run_lost_connection,
    "serial_decoder": case_serial_decoder,
    "settings_saved_at_exit": case_settings_saved_at_exit,
    "installer": case_installer,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--exe", help="VavizodudOd.exe (the cases but installer)")
    parser.add_argument("--msi", help="the installer (case installer)")
    parser.add_argument("--wxs", help="the installer's source, for the higher version (case installer)")
    parser.add_argument("--stage", help="the files the installer is made of (case installer)")
    parser.add_argument("--tools", required=True, help="folder with the Linux decoder-sim, tx-monitor, vavi-settings")
    parser.add_argument("--work", required=True)
    parser.add_argument("--prefix", required=True, help="the Wine prefix the cases share")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    def make_session():
        for tool in ("decoder-sim", "tx-monitor", "vavi-settings"):
            if not os.access(os.path.join(args.tools, tool), os.X_OK):
                raise Skip("the Linux tools are not built in %s" % args.tools)
        if args.case != "installer":
            return WineSession(args.case, args.exe, args.tools, args.work, args.prefix)
        for tool in ("wixl", "msiinfo"):
            if shutil.which(tool) is None:
                raise Skip("%s is not installed (Debian's packages wixl and msitools)" % tool)
        if not args.msi or not os.path.exists(args.msi):
            raise Skip("the installer is not built (target windows_msi)")
        session = WineSession(args.case, os.path.join(args.stage, "VavizodudOd.exe"), args.tools, args.work,
                              args.prefix)
        session.msi, session.wxs, session.stage = args.msi, args.wxs, args.stage
        return session

    return run_case(args.case, CASES[args.case], make_session, args.keep)


if __name__ == "__main__":
    sys.exit(main())
