#!/usr/bin/env python3
"""The Windows installer under Wine, quietly as an administrator's script would run it:
installed per user with its Start-menu entry and its entry under installed apps; the
installed program run end to end between the Linux decoder simulator and lap-display
monitor (records byte for byte) and left with EXIT, which writes its settings file; a
higher version installed over it keeps that file byte for byte and replaces the entry;
the uninstall removes everything but the settings file and says so.

    test_installer_wine.py --msi VavizodudOd-<version>-win64.msi --wxs FILE --stage DIR \\
        --tools DIR --work DIR --prefix DIR

The higher version is made with wixl from the files in --stage, the folder the
installer was made from. The prefix is the window cases' (test_window_wine.py), which
they take turns on. Exit status 0 passed, 1 failed, 77 skipped (no Wine, Xvfb, xdotool,
wixl or msiinfo, the Linux tools or the installer not built).
"""

import glob
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True

from harness import cases
from harness.cases import tcp_pair
from harness.process import Failure, Skip
from harness.rig import main, require_tools
from test_window_wine import WINE, WineSession, wine_env

UNINSTALL_KEYS = [root + r"\Software\Microsoft\Windows\CurrentVersion\Uninstall" for root in ("HKCU", "HKLM")]
PUBLISHER = "VavizodudOd developers"


def windows_path(path):
    """The path as a Wine program sees it, through the prefix's drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def msiinfo(*args):
    return subprocess.run(["msiinfo"] + list(args), stdout=subprocess.PIPE, check=True, timeout=60).stdout.decode()


def msi_property(msi, name):
    for line in msiinfo("export", msi, "Property").splitlines():
        key, _, value = line.partition("\t")
        if key == name:
            return value
    raise Failure("%s has no property %s" % (msi, name))


def msi_summary(msi, name):
    for line in msiinfo("suminfo", msi).splitlines():
        key, _, value = line.partition(": ")
        if key == name:
            return value
    raise Failure("%s has no summary field %s" % (msi, name))


def in_profile(prefix, *parts):
    """The path under the prefix's user profile(s)."""
    return glob.glob(os.path.join(prefix, "drive_c", "users", "*", *parts))


class InstallerSession(WineSession):
    """A window case whose program is the one msiexec installed in the prefix."""

    def __init__(self, case, args):
        super().__init__(case, os.path.join(args.stage, "VavizodudOd.exe"), args.tools, args.work, args.prefix)
        self.msi = args.msi
        self.wxs = args.wxs
        self.stage = args.stage
        self.runs = 0

    def msiexec(self, action, msi, expect=0):
        """msiexec /i or /x, quietly, with a log of its own; returns the log."""
        self.runs += 1
        log = self.path("msiexec-%d.log" % self.runs)
        result = subprocess.run([WINE, "msiexec", action, windows_path(msi), "/qn", "/l*v", windows_path(log)],
                                env=wine_env(self.prefix), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=300)
        text = open(log, "rb").read().decode("utf-8", "replace") if os.path.exists(log) else ""
        if expect is not None and result.returncode != expect:
            raise Failure("msiexec %s %s ended with %d\n%s" % (action, os.path.basename(msi), result.returncode,
                                                                text[-3000:]))
        return text

    def uninstall_entry(self, product_code):
        """The values of the product's entry under installed apps; None without one."""
        for key in UNINSTALL_KEYS:
            result = subprocess.run([WINE, "reg", "query", key + "\\" + product_code], env=wine_env(self.prefix),
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
            if result.returncode == 0:
                values = {}
                for line in result.stdout.decode("utf-8", "replace").splitlines():
                    match = re.match(r"^\s+(\S+)\s+REG_\w+\s*(.*)$", line)
                    if match:
                        values[match.group(1)] = match.group(2).strip()
                return values
        return None

    def use_installed(self, folder):
        self.app_dir = folder
        self.program = os.path.join(folder, "VavizodudOd.exe")
        self.settings_file = os.path.join(folder, "VavizodudOd.TOL")

    def higher_version(self):
        """The same package with the fourth field of its version one higher, as the
        next release would be, made with wixl as the build makes the installer."""
        fields = [int(f) for f in msi_property(self.msi, "ProductVersion").split(".")]
        fields += [0] * (4 - len(fields))
        version = "%d.%d.%d.%d" % (fields[0], fields[1], fields[2], fields[3] + 1)
        out = self.path("VavizodudOd-%s-win64.msi" % version)
        result = subprocess.run(
            ["wixl", "-a", "x64", "-D", "Version=" + version,
             "-D", "UpgradeBelow=%d.%d.%d" % (fields[0], fields[1], fields[2] + 1),
             "-D", "Publisher=" + msi_property(self.msi, "Manufacturer"),
             "-D", "Description=" + msi_summary(self.msi, "Comments").split(" - ", 1)[-1],
             "-D", "Exe=VavizodudOd.exe", "-D", "Icon=app.ico", "-D", "SettingsKeptDll=SettingsKept.dll",
             "-o", out, self.wxs], cwd=self.stage, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        if result.returncode != 0:
            raise Failure("wixl could not make %s:\n%s" % (version, result.stdout.decode(errors="replace")))
        return out, version


def installed_folder(s):
    """%LOCALAPPDATA%\\Programs\\VavizodudOd of the prefix's user."""
    return in_profile(s.prefix, "AppData", "Local", "Programs", "VavizodudOd")


def start_menu_entry(s):
    return in_profile(s.prefix, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                      "VavizodudOd.lnk")


def case_install_run_upgrade_uninstall(s):
    product = msi_property(s.msi, "ProductCode")
    version = msi_property(s.msi, "ProductVersion")
    # A run that failed half-way may have left its install in the shared prefix.
    s.msiexec("/x", s.msi, expect=None)
    for folder in installed_folder(s):
        shutil.rmtree(folder)

    s.msiexec("/i", s.msi)
    folders = installed_folder(s)
    if len(folders) != 1 or sorted(os.listdir(folders[0])) != ["VavizodudOd.exe"]:
        raise Failure("installed: %r" % [(f, os.listdir(f)) for f in folders])
    folder = folders[0]
    if not start_menu_entry(s):
        raise Failure("no Start-menu entry")
    entry = s.uninstall_entry(product)
    if entry is None:
        raise Failure("no entry under installed apps for %s" % product)
    for name, want in (("DisplayName", "VavizodudOd"), ("DisplayVersion", version), ("Publisher", PUBLISHER)):
        if entry.get(name) != want:
            raise Failure("installed apps show %s %r, expected %r (%r)" % (name, entry.get(name), want, entry))
    # The entry's icon: Windows Installer keeps the package's ARPPRODUCTICON beside its
    # own records of the product.
    if not in_profile(s.prefix, "AppData", "Roaming", "Microsoft", "Installer", product, "VavizodudOd.ico"):
        raise Failure("the icon of the entry under installed apps was not kept")

    # The installed program, started as its Start-menu entry starts it, in its folder.
    s.use_installed(folder)
    cases.record_run(s, 5, tcp_pair(), count=2)
    settings = open(s.settings_file, "rb").read()

    higher, next_version = s.higher_version()
    s.msiexec("/i", higher)
    if sorted(os.listdir(folder)) != ["VavizodudOd.TOL", "VavizodudOd.exe"]:
        raise Failure("after the upgrade: %r" % os.listdir(folder))
    if open(s.settings_file, "rb").read() != settings:
        raise Failure("the upgrade changed the settings file")
    if s.uninstall_entry(product) is not None:
        raise Failure("the old version is still listed after the upgrade")
    new_product = msi_property(higher, "ProductCode")
    entry = s.uninstall_entry(new_product)
    if entry is None or entry.get("DisplayVersion") != next_version:
        raise Failure("installed apps after the upgrade: %r" % entry)

    log = s.msiexec("/x", higher)
    if sorted(os.listdir(folder)) != ["VavizodudOd.TOL"]:
        raise Failure("after the uninstall: %r" % os.listdir(folder))
    if open(s.settings_file, "rb").read() != settings:
        raise Failure("the uninstall changed the settings file")
    if start_menu_entry(s) or s.uninstall_entry(new_product) is not None:
        raise Failure("the Start-menu entry or the entry under installed apps outlived the uninstall")
    # A quiet uninstall writes the message into its log instead of showing it.
    if "Its settings file is kept:" not in log or "VavizodudOd.TOL" not in log:
        raise Failure("the uninstall did not say that the settings file is kept:\n" + log[-3000:])
    shutil.rmtree(folder)


CASES = {"install_run_upgrade_uninstall": case_install_run_upgrade_uninstall}


def add_options(parser):
    parser.add_argument("--msi", required=True, help="the installer")
    parser.add_argument("--wxs", required=True, help="its source, for the higher version")
    parser.add_argument("--stage", required=True, help="the folder of the files it is made of")
    parser.add_argument("--prefix", required=True, help="the Wine prefix the window cases share")


def make_session(case, args):
    require_tools(args.tools, ("decoder-sim", "tx-monitor", "vavi-settings"))
    for tool in ("wixl", "msiinfo"):
        if shutil.which(tool) is None:
            raise Skip("%s is not installed (Debian's packages wixl and msitools)" % tool)
    if not os.path.exists(args.msi):
        raise Skip("the installer is not built (target windows_msi)")
    return InstallerSession(case, args)


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, make_session, add_options))
