"""A real browser for the web page's cases: Debian's chromium, headless, driven through
the DevTools protocol over its pipe (--remote-debugging-pipe: JSON messages ended by a
zero byte on descriptors 3 and 4), with Python's standard library only."""

import base64
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

from .process import Failure, Skip, die_with_parent

# Where Debian puts the browser.
CANDIDATES = ("chromium", "chromium-browser")


def find_chromium():
    for name in CANDIDATES:
        path = shutil.which(name)
        if path:
            return path
    raise Skip("chromium is not installed (scripts/install-deps.sh installs it)")


class Browser:
    """One headless chromium with a new, empty profile, and one page in it."""

    def __init__(self, log_path):
        self.profile = tempfile.mkdtemp(prefix="vavi-chromium-")
        args = [find_chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + self.profile, "--remote-debugging-pipe", "about:blank"]
        # Chromium's own sandbox needs user namespaces it cannot have as root.
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()
        # The browser reads commands on descriptor 3 and writes answers on 4: the pipes are
        # put there in the child, and those two numbers are kept open as it starts.
        def descriptors():
            die_with_parent(signal.SIGKILL)()
            os.dup2(to_browser_read, 3)
            os.dup2(from_browser_write, 4)
        self._log = open(log_path, "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT,
                                     pass_fds=(3, 4), preexec_fn=descriptors)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self._buffer = b""
        self._next_id = 0
        self.session = None
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next((t for t in targets if t["type"] == "page"), None)
        target = page["targetId"] if page else self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.call("Page.enable")
        self.call("Runtime.enable")

    def call(self, method, timeout=30.0, **params):
        """Sends one command and returns its result; events meanwhile are dropped."""
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params}
        if self.session and not method.startswith("Target."):
            message["sessionId"] = self.session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            while b"\0" in self._buffer:
                raw, self._buffer = self._buffer.split(b"\0", 1)
                answer = json.loads(raw)
                if answer.get("id") == self._next_id:
                    if "error" in answer:
                        raise Failure("%s: %s" % (method, answer["error"]))
                    return answer.get("result", {})
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                raise Failure("the browser did not answer %s (status %s)" % (method, self.proc.poll()))
            ready, _, _ = select.select([self._from_browser], [], [], min(left, 1.0))
            if ready:
                chunk = os.read(self._from_browser, 1 << 20)
                if not chunk:
                    raise Failure("the browser closed its pipe")
                self._buffer += chunk

    def size(self, width, height, mobile=False, scale=1):
        """The page's viewport: a desktop window, or a phone's screen (touch, its scale)."""
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=scale,
                  mobile=mobile)
        self.call("Emulation.setTouchEmulationEnabled", enabled=mobile)

    def open(self, url, timeout=30.0):
        """Loads `url` and waits until the page has loaded."""
        self.call("Page.navigate", url=url)
        deadline = time.monotonic() + timeout
        while self.evaluate("location.href === %s && document.readyState === 'complete'" % json.dumps(url)) is not True:
            if time.monotonic() > deadline:
                raise Failure("the browser did not load %s" % url)
            time.sleep(0.05)

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page."""
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise Failure("the page could not evaluate %s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def screenshot(self, path, full_page=False):
        params = {"format": "png"}
        if full_page:
            params["captureBeyondViewport"] = True
        data = self.call("Page.captureScreenshot", **params)["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))
        return path

    def close(self):
        if self.proc.poll() is None:
            try:
                self.call("Browser.close", timeout=5.0)
            except Failure:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        self._log.close()
        shutil.rmtree(self.profile, ignore_errors=True)
