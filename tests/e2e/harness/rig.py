"""One case's folder and the peers it plays the devices with: tx-monitor as the
lap-display transmitter, decoder-sim as the timing decoder. Everything a case starts is
stopped in `Rig.close()`, whatever happened before."""

import argparse
import os
import re
import shutil
import signal
import sys
import tempfile
import traceback

from .process import SKIP, Child, Failure, Skip, wait_for


def require_tools(tools_dir, names):
    """The Linux peers come from the Linux build; a Windows build tree may lack them."""
    for name in names:
        if not os.access(os.path.join(tools_dir, name), os.X_OK):
            raise Skip("%s is not built in %s (the Linux build makes it)" % (name, tools_dir))


class Rig:
    """A case's own folder under `work_root` and the children it starts there.

    The peers publish their pseudo-terminals as COM<n> links in `ports_dir`, which the
    subclass names; `publish(com)` is where it makes such a port visible to its program
    (on Linux the program reads the folder itself, so by default it does nothing)."""

    def __init__(self, case, tools_dir, work_root):
        self.case = case
        self.tools_dir = tools_dir
        os.makedirs(work_root, exist_ok=True)
        self.folder = tempfile.mkdtemp(prefix=case + ".", dir=work_root)
        self.ports_dir = None
        # Set for every process of the case on top of the harness's own environment.
        self.extra_env = {}
        self.children = []
        self._ptys = []

    def path(self, name):
        return os.path.join(self.folder, name)

    def install_program(self, program, name):
        """The program as `name` in the case's app/ folder, with its settings file and
        ports folder beside it, where it looks for them."""
        self.app_dir = os.path.join(self.folder, "app")
        os.makedirs(self.app_dir)
        self.program = os.path.join(self.app_dir, name)
        # A hard link is enough where the file system allows one.
        try:
            os.link(program, self.program)
        except OSError:
            shutil.copy2(program, self.program)
        self.settings_file = os.path.join(self.app_dir, "VavizodudOd.TOL")
        self.ports_dir = os.path.join(self.app_dir, "ports")

    def tool(self, name):
        return os.path.join(self.tools_dir, name)

    def spawn(self, name, argv, env=None, cwd=None, stdout=None):
        env = dict(env if env is not None else os.environ, **self.extra_env)
        child = Child(name, argv, self.path("%s.%d.log" % (name, len(self.children))), env=env, cwd=cwd,
                      stdout=stdout)
        self.children.append(child)
        return child

    def publish(self, com):
        pass

    def start_monitor(self, com):
        monitor = self.spawn("tx-monitor", [self.tool("tx-monitor"), "--com", str(com), "--ports-dir",
                                            self.ports_dir, "--raw"])
        wait_for("tx-monitor to publish COM%d" % com,
                 lambda: os.path.islink(os.path.join(self.ports_dir, "COM%d" % com)) or self._ended(monitor))
        self.publish(com)
        return monitor

    def start_simulator(self, *args):
        """Starts decoder-sim; returns it with its TCP port (None when it serves a COM port,
        which is then published)."""
        sim = self.spawn("decoder-sim", [self.tool("decoder-sim")] + [str(a) for a in args])
        line = wait_for("decoder-sim to listen",
                        lambda: next((l for l in sim.lines() if l.startswith(("listening on ", "serving COM"))),
                                     None) or self._ended(sim))
        match = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
        if match:
            return sim, int(match.group(1))
        self.publish(int(re.match(r"serving COM(\d+)", line).group(1)))
        return sim, None

    def plug_serial_port(self, com):
        """A pty of the case's own published as COM<com>, for "Select Port" to list; it
        stays open until the case ends."""
        master, slave = os.openpty()
        self._ptys += [master, slave]
        os.makedirs(self.ports_dir, exist_ok=True)
        os.symlink(os.ttyname(slave), os.path.join(self.ports_dir, "COM%d" % com))
        self.publish(com)

    def _ended(self, child):
        if not child.running():
            raise Failure("%s ended at start (status %s):\n%s" % (child.name, child.proc.returncode,
                                                                 child.output()))
        return None

    def stop(self):
        """Ends what the case started; subclasses end their own after."""
        for child in reversed(self.children):
            child.stop()
        for fd in self._ptys:
            os.close(fd)
        self._ptys = []

    def close(self, keep):
        self.stop()
        if not keep:
            shutil.rmtree(self.folder, ignore_errors=True)

    def logs(self):
        text = []
        for child in self.children:
            text.append("---- %s (%s) ----\n%s" % (child.name, child.log_path, child.output()[-4000:]))
        return "\n".join(text)


def run_case(name, case, make_rig, keep=False):
    """Runs one case in a rig from `make_rig()` and returns the exit status: 0 passed,
    1 failed (the case's folder is kept and the children's logs printed), SKIP skipped.
    What the case returns is printed after its name."""
    rig = None
    failed = True
    try:
        rig = make_rig()
        detail = case(rig)
        failed = False
        print("PASS %s%s" % (name, ": %s" % detail if detail else ""), flush=True)
        return 0
    except Skip as skip:
        failed = False
        print("SKIP %s: %s" % (name, skip), flush=True)
        return SKIP
    except Exception:
        traceback.print_exc()
        if rig is not None:
            print(rig.logs())
            print("FAIL %s: its folder is kept: %s" % (name, rig.folder), flush=True)
        return 1
    finally:
        if rig is not None:
            rig.close(keep=failed or keep)


def main(description, cases, make_rig, add_options=None):
    """The command line of an end-to-end script: runs the cases named with --case, or all
    of `cases` in turn, each in a rig from `make_rig(case, args)`. Exit status 0 passed,
    1 some failed, SKIP all skipped. A stop from ctest (timeout) still ends every child."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--case", action="append", choices=sorted(cases),
                        help="the case to run (again for more; all in turn when none is named)")
    parser.add_argument("--tools", required=True, help="folder of the Linux decoder-sim, tx-monitor and vavi-settings")
    parser.add_argument("--work", required=True, help="folder for the cases' own folders")
    parser.add_argument("--keep", action="store_true", help="keep a case's folder even when it passes")
    if add_options:
        add_options(parser)
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(1))
    statuses = [run_case(name, cases[name], lambda: make_rig(name, args), args.keep)
                for name in (args.case or cases)]
    if 1 in statuses:
        return 1
    return SKIP if all(status == SKIP for status in statuses) else 0
