#!/usr/bin/env python3
"""The Windows installer under Wine, quietly as an administrator's script would run it:
installed per user with its Start-menu entry and its entry under installed apps; the
installed program run end to end between the Linux decoder simulator and lap-display
monitor (records byte for byte) and left with EXIT, which writes its settings file; a
higher version installed over it keeps that file byte for byte and replaces the entry;
the older one started again over that is refused with its message and changes nothing;
the uninstall removes everything but the settings file and says so.

    test_installer_wine.py --msi VavizodudOd-<version>-win64.msi --msi-install EXE --wxs FILE \\
        --stage DIR --tools DIR --work DIR --prefix DIR

The higher version is made by packaging/windows/make_msi.py, as the build makes the
installer, from the files in --stage, the folder the installer was made from. The prefix is the window cases' (test_window_wine.py), which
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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "packaging", "windows"))

import make_msi  # noqa: E402
from harness import cases  # noqa: E402
from harness.cases import tcp_pair  # noqa: E402
from harness.process import Failure, Skip  # noqa: E402
from harness.rig import main, require_tools  # noqa: E402
from test_window_wine import WINE, WineSession, wine_env  # noqa: E402

# What the package puts in the program's folder.
PROGRAM_FILES = ["README.txt", "VavizodudOd.exe"]
DOWNGRADE_REFUSED = "A newer version of VavizodudOd is already installed."
ERROR_INSTALL_FAILURE = 1603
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
        self.msi_install = args.msi_install
        self.wxs = args.wxs
        self.stage = args.stage
        self.runs = 0

    def msiexec(self, action, msi, expect=0):
        """msiexec /i or /x, quietly, with a log of its own; returns the log."""
        self.runs += 1
        log = self.path("msiexec-%d.log" % self.runs)
        package = msi if msi.startswith("{") else windows_path(msi)
        result = subprocess.run([WINE, "msiexec", action, package, "/qn", "/l*v", windows_path(log)],
                                env=wine_env(self.prefix), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=300)
        text = open(log, "rb").read().decode("utf-8", "replace") if os.path.exists(log) else ""
        if expect is not None and result.returncode != expect:
            raise Failure("msiexec %s %s ended with %d\n%s" % (action, os.path.basename(msi), result.returncode,
                                                                text[-3000:]))
        return text

    def install_telling(self, msi):
        """Installs through msi-install.exe, on the case's screen, where the installer's
        boxes open; returns the installer's result and what it told the user."""
        if self.xvfb is None:
            self.start_x()
        name = "msi-install-%d" % len(glob.glob(self.path("msi-install-*.log")))
        status, output = self.run_wine(name, [WINE, windows_path(self.msi_install), windows_path(msi)],
                                       wine_env(self.prefix, self.xvfb.display))
        lines = output.splitlines()
        codes = [int(line.split()[1]) for line in lines if re.match(r"^result \d+$", line)]
        if status != 0 or len(codes) != 1:
            raise Failure("msi-install %s ended with %d:\n%s" % (os.path.basename(msi), status, output))
        return codes[0], [line for line in lines if not re.match(r"^result \d+$", line)]

    def installed_products(self):
        """The product codes listed under installed apps as VavizodudOd, any version."""
        codes = []
        for key in UNINSTALL_KEYS:
            result = subprocess.run([WINE, "reg", "query", key, "/s"], env=wine_env(self.prefix),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    timeout=120)
            code = None
            for line in result.stdout.decode("utf-8", "replace").splitlines():
                match = re.match(r"^HKEY_\S*\\(\{[0-9A-Fa-f-]+\})$", line.strip())
                if match or line.startswith("HKEY_"):
                    code = match.group(1) if match else None
                elif code and re.match(r"^\s+DisplayName\s+REG_SZ\s+VavizodudOd\s*$", line):
                    codes.append(code)
        return codes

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
        next release would be numbered."""
        fields = [int(f) for f in msi_summary(self.msi, "Subject").split()[-1].split(".")]
        fields += [0] * (4 - len(fields))
        version = "%d.%d.%d.%d" % (fields[0], fields[1], fields[2], fields[3] + 1)
        out = self.path("VavizodudOd-%s-win64.msi" % version)
        try:
            product_version = make_msi.make_msi(version, self.stage, out, msi_property(self.msi, "Manufacturer"),
                                                msi_summary(self.msi, "Comments").split(" - ", 1)[-1],
                                                wxs=self.wxs)
        except RuntimeError as error:
            raise Failure(str(error))
        return out, product_version


def installed_folder(s):
    """%LOCALAPPDATA%\\Programs\\VavizodudOd of the prefix's user."""
    return in_profile(s.prefix, "AppData", "Local", "Programs", "VavizodudOd")


def start_menu_entry(s):
    return in_profile(s.prefix, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                      "VavizodudOd.lnk")


def case_install_run_upgrade_uninstall(s):
    product = msi_property(s.msi, "ProductCode")
    version = msi_property(s.msi, "ProductVersion")
    # A run that failed half-way may have left its install, of any version, in the shared prefix.
    for code in s.installed_products():
        s.msiexec("/x", code, expect=None)
    for folder in installed_folder(s):
        shutil.rmtree(folder)

    s.msiexec("/i", s.msi)
    folders = installed_folder(s)
    if len(folders) != 1 or sorted(os.listdir(folders[0])) != PROGRAM_FILES:
        raise Failure("installed: %r" % [(f, os.listdir(f)) for f in folders])
    folder = folders[0]
    readme = open(os.path.join(folder, "README.txt"), "rb").read()
    if readme != open(os.path.join(s.stage, "README.txt"), "rb").read() or b"\r\n" not in readme:
        raise Failure("README.txt beside the program is not the package's, with Windows line ends")
    if not start_menu_entry(s):
        raise Failure("no Start-menu entry")
    entry = s.uninstall_entry(product)
    if entry is None:
        raise Failure("no entry under installed apps for %s" % product)
    # The size in kilobytes of what is in the folder, and the folder as Windows names it.
    size = (sum(os.path.getsize(os.path.join(folder, f)) for f in PROGRAM_FILES) + 1023) // 1024
    location = "C:\\" + os.path.relpath(folder, os.path.join(s.prefix, "drive_c")).replace("/", "\\") + "\\"
    for name, want in (("DisplayName", "VavizodudOd"), ("DisplayVersion", version), ("Publisher", PUBLISHER),
                       ("Size", str(size)), ("InstallLocation", location)):
        if entry.get(name, "").lower() != want.lower():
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
    new_product = msi_property(higher, "ProductCode")

    def check_higher_installed(after):
        if sorted(os.listdir(folder)) != sorted(PROGRAM_FILES + ["VavizodudOd.TOL"]):
            raise Failure("after %s: %r" % (after, os.listdir(folder)))
        if open(s.settings_file, "rb").read() != settings:
            raise Failure("%s changed the settings file" % after)
        if s.uninstall_entry(product) is not None:
            raise Failure("the old version is listed after %s" % after)
        entry = s.uninstall_entry(new_product)
        if entry is None or entry.get("DisplayVersion") != next_version:
            raise Failure("installed apps after %s: %r" % (after, entry))

    s.msiexec("/i", higher)
    check_higher_installed("the upgrade")
    # The older package again, over the newer: refused, with its reason, and nothing changed.
    result, told = s.install_telling(s.msi)
    if result != ERROR_INSTALL_FAILURE or not any(t.startswith(DOWNGRADE_REFUSED) for t in told):
        raise Failure("the older package over the newer: result %d, told %r" % (result, told))
    check_higher_installed("the older package's refusal")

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
    return "installed apps: version %s, %s KB in %s; the older package over %s: %r" % (
        version, size, location, next_version, told)


CASES = {"install_run_upgrade_uninstall": case_install_run_upgrade_uninstall}


def add_options(parser):
    parser.add_argument("--msi", required=True, help="the installer")
    parser.add_argument("--msi-install", required=True, help="msi-install.exe")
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
