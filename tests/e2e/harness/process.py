"""Children of a case: each dies with the harness (parent-death signal) and writes its
output to a log file of its own."""

import ctypes
import os
import signal
import subprocess
import time

# Exit status that ctest reads as "skipped".
SKIP = 77

PR_SET_PDEATHSIG = 1

# Generous: the machine is shared and may be slow.
TIMEOUT = 45.0

STARTED = time.monotonic()


class Skip(Exception):
    """The machine lacks what a case needs (not a failure)."""


class Failure(AssertionError):
    pass


def die_with_parent(sig):
    libc = ctypes.CDLL(None, use_errno=True)

    def set_signal():
        libc.prctl(PR_SET_PDEATHSIG, sig, 0, 0, 0)
        # The parent may have gone between fork and prctl.
        if os.getppid() == 1:
            os.kill(os.getpid(), sig)

    return set_signal


def wait_for(what, condition, timeout=TIMEOUT, interval=0.1):
    """Polls `condition` until it returns something true; fails with `what` after `timeout`."""
    start = time.monotonic()
    deadline = start + timeout
    while True:
        value = condition()
        if value:
            print("%8.1f s  %s (%.1f s)" % (start - STARTED, what, time.monotonic() - start), flush=True)
            return value
        if time.monotonic() >= deadline:
            raise Failure("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


class Child:
    """A child process with its output in a log file (only its standard error where
    `stdout`, a file descriptor, takes its standard output)."""

    def __init__(self, name, argv, log_path, env=None, cwd=None, death_signal=signal.SIGKILL, stdout=None):
        self.name = name
        self.argv = argv
        self.log_path = log_path
        self._log = open(log_path, "wb")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self._log if stdout is None else stdout,
                                     stderr=subprocess.STDOUT if stdout is None else self._log,
                                     env=env, cwd=cwd, preexec_fn=die_with_parent(death_signal))

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def output(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode("latin-1")

    def lines(self):
        return self.output().splitlines()

    def wait(self, timeout=TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("%s did not end within %.0f s" % (self.name, timeout))

    def signal(self, sig):
        if self.running():
            self.proc.send_signal(sig)

    def stop(self, grace=10.0):
        """SIGTERM, then SIGKILL after `grace` seconds; returns the exit status."""
        if self.running():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(grace)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()
        return self.proc.returncode
