#!/usr/bin/env python3
"""Makes the Windows installer with wixl from packaging/windows/VavizodudOd.wxs and the
files in a folder of their own (the build's msi stage: VavizodudOd.exe, README.txt,
app.ico, SettingsKept.dll):

    make_msi.py --version 1.0.0.4 --stage DIR --out FILE.msi --publisher P --description D

The build runs it (target windows_msi), and the installer test runs it for the
versions next to the build's, so both number a package the same way.
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
WXS = os.path.join(HERE, "VavizodudOd.wxs")
# What the package installs, from the stage; the size under installed apps counts them.
INSTALLED = ("VavizodudOd.exe", "README.txt")


def product_versions(version):
    """The ProductVersion for the project's version, and the bound of the versions it
    replaces (exclusive).

    Windows Installer compares only the first three fields of a version (major and minor
    up to 255, the third up to 65535) and ignores the fourth, while this project counts
    its releases in the fourth (1.0.0.4, 1.0.0.5). So the project's third and fourth
    fields go into the third: patch * 1000 + release, 1.0.0.4 -> 1.0.4 and 1.2.3.45 ->
    1.2.3045, which orders every version as the project does. Everything below the next
    third field is replaced, this version too (a rebuild installs over itself); a higher
    one installed already refuses the package."""
    try:
        fields = [int(f) for f in version.split(".")]
    except ValueError:
        fields = []
    if not 1 <= len(fields) <= 4 or any(f < 0 for f in fields):
        raise ValueError("%r is not a version of up to four numbers" % version)
    major, minor, patch, release = fields + [0] * (4 - len(fields))
    third = patch * 1000 + release
    if major > 255 or minor > 255 or release > 999 or third >= 65535:
        raise ValueError("%s does not fit a Windows Installer version (major and minor up to 255, "
                         "the fourth field up to 999, patch * 1000 + the fourth below 65535)" % version)
    return "%d.%d.%d" % (major, minor, third), "%d.%d.%d" % (major, minor, third + 1)


def installed_kilobytes(stage):
    """What the installed files take, in kilobytes rounded up (ARPSIZE)."""
    total = sum(os.path.getsize(os.path.join(stage, name)) for name in INSTALLED)
    return (total + 1023) // 1024


def make_msi(version, stage, out, publisher, description, wixl="wixl", wxs=WXS):
    """Runs wixl in `stage`; raises RuntimeError with its output when it fails."""
    product_version, upgrade_below = product_versions(version)
    defines = {
        "Version": version,
        "ProductVersion": product_version,
        "UpgradeBelow": upgrade_below,
        "SizeKB": str(installed_kilobytes(stage)),
        "Publisher": publisher,
        "Description": description,
        "Exe": "VavizodudOd.exe",
        "Readme": "README.txt",
        "Icon": "app.ico",
        "SettingsKeptDll": "SettingsKept.dll",
    }
    argv = [wixl, "-a", "x64"]
    for name, value in defines.items():
        argv += ["-D", "%s=%s" % (name, value)]
    argv += ["-o", os.path.abspath(out), wxs]
    result = subprocess.run(argv, cwd=stage, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    if result.returncode != 0:
        raise RuntimeError("wixl could not make %s:\n%s" % (out, result.stdout.decode(errors="replace")))
    return product_version


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", required=True, help="the project's version, e.g. 1.0.0.4")
    parser.add_argument("--stage", required=True, help="the folder of the files the package is made of")
    parser.add_argument("--out", required=True, help="the .msi to write")
    parser.add_argument("--publisher", required=True)
    parser.add_argument("--description", required=True)
    parser.add_argument("--wixl", default="wixl")
    args = parser.parse_args()
    try:
        product_version = make_msi(args.version, args.stage, args.out, args.publisher, args.description, args.wixl)
    except (ValueError, RuntimeError, OSError) as error:
        print("make_msi: %s" % error, file=sys.stderr)
        return 1
    print("make_msi: %s, ProductVersion %s" % (os.path.basename(args.out), product_version))
    return 0


if __name__ == "__main__":
    sys.exit(main())
