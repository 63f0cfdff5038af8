#!/usr/bin/env python3
"""End-to-end cases of the web view: the real program without a window (--headless)
between the decoder simulator and the lap-display monitor, serving its page to a real
browser (Debian's chromium, headless) and to plain HTTP requests.

    test_web.py --case NAME --program PATH --project-version V --tools DIR --work DIR
                [--screenshots DIR]

Each case runs in a folder of its own, so ctest may run them side by side. Exit status 0
passed, 1 failed, 77 skipped.
"""

import datetime
import http.client
import json
import os
import signal
import socket
import sys
import time

sys.dont_write_bytecode = True

from harness.browser import Browser
from harness.cases import DOUBLED, LAP, LAP_MS, MIN_LAP, TcpDecoder, tcp_pair
from harness.journal import events, printed_rows, record_bytes
from harness.process import TIMEOUT, Failure, wait_for
from harness.records import check_run, expected_records, lines_after, monitor_records, wait_records
from harness.rig import main
from test_headless import HeadlessRig, ended_early

SERVING = "serving the web page on "
# A folder name a person could give, with markup and a byte that is no UTF-8: the page
# names the transmitter by its device, which lives in this folder.
HOSTILE_APP = b"app <script>document.title='taken'<b>&amp;<img src=x onerror=\"document.title='taken'\">\xff"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WebRig(HeadlessRig):
    """The bridge without a window with its web view on a port of its own; with
    `hostile`, the program lives in a folder whose name is markup."""

    app_name = "app"

    def install_program(self, program, name):
        super().install_program(program, name)
        if self.app_name != "app":
            target = os.path.join(os.fsencode(self.folder), self.app_name)
            os.rename(os.fsencode(self.app_dir), target)
            self.app_dir = os.fsdecode(target)
            self.program = os.path.join(self.app_dir, name)
            self.settings_file = os.path.join(self.app_dir, "VavizodudOd.TOL")
            self.ports_dir = os.path.join(self.app_dir, "ports")

    def web_run(self, tx_com, decoder, *bridge_args, web=None):
        """Monitor, decoder and bridge, the bridge serving its page; returns (monitor, sim)."""
        self.web_port = free_port()
        monitor = self.start_monitor(tx_com)
        sim = decoder.start(self)
        self.settings("set-int", "ComPortTolTx", tx_com, *decoder.settings(),
                      "set-string", "WebListen", web or "127.0.0.1:%d" % self.web_port)
        self.start_bridge(*bridge_args)
        wait_for("the bridge to serve its page", lambda: SERVING in self.bridge.output() or ended_early(self.bridge))
        wait_for('the bridge to reach the decoder ("%s")' % decoder.reached,
                 lambda: decoder.reached in sim.output() or ended_early(self.bridge))
        return monitor, sim

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.web_port, path)

    def get(self, path, method="GET", headers=None, body=None):
        """(status, headers as a dict of lower-case names, body bytes) of one request."""
        connection = http.client.HTTPConnection("127.0.0.1", self.web_port, timeout=TIMEOUT)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            answer = connection.getresponse()
            return answer.status, {k.lower(): v for k, v in answer.getheaders()}, answer.read()
        finally:
            connection.close()

    def journal_file(self):
        return os.path.join(self.path("state"), "vavizodudod", "journal-%s.tsv" % datetime.date.today().isoformat())


def page_rows(browser):
    """The page's passings as it shows them, newest first: lists of the cells' texts."""
    return browser.evaluate("[...document.querySelectorAll('#rows tr')].map(r => [...r.cells].map(c => c.textContent))")


def display_bytes(text):
    """A record as the page shows it ("<STX>00012340000000<ETX>") as its bytes."""
    return record_bytes(text)


def case_page_live(s):
    """A browser opens the page during a run: the lamps, the decoder and the transmitter as
    set, and the passings, each with the record the monitor got for it; a passing then
    appears without the page being loaded again, the newest on top. A folder name full of
    markup is shown as text and runs nothing. The bridge is stopped and started again:
    the page says it does not answer, reconnects by itself and shows the new run.
    """
    decoder = TcpDecoder("--transponders", 4, "--first", 1234, "--lap", LAP, "--spread", 0, "--status", 1)
    monitor, sim = s.web_run(211, decoder)
    wait_records(monitor, 6, "the first records")
    browser = Browser(s.path("chromium.log"))
    s.browser = browser
    try:
        browser.size(1280, 900)
        browser.open(s.url())
        wait_for("the page to be live", lambda: browser.evaluate("document.getElementById('reach').textContent") == "Live")
        first = wait_for("the page to list passings", lambda: page_rows(browser))
        seen = int(browser.evaluate("document.querySelector('#rows tr').dataset.record"))
        # No reload from here on: the next passing comes over the page's stream.
        browser.evaluate("window.loadedOnce = performance.timeOrigin")
        wait_for("a new passing to appear on the page",
                 lambda: int(browser.evaluate("document.querySelector('#rows tr').dataset.record")) > seen,
                 timeout=TIMEOUT)
        if browser.evaluate("window.loadedOnce === performance.timeOrigin") is not True:
            raise Failure("the page was loaded again")
        wait_for("the newest passing's record to be sent",
                 lambda: page_rows(browser)[0][5] == "sent")
        rows = page_rows(browser)
        if len(rows) <= len(first):
            raise Failure("the page lists %d passings, as many as at first" % len(rows))
        # Each row's record is one the display got, in order, the newest on top (the
        # monitor may print the last one a moment after the line took it).
        shown = [display_bytes(row[4]) for row in reversed(rows)]
        got = wait_records(monitor, len(shown), "the display to show what the page lists")
        if shown != got[:len(shown)]:
            raise Failure("the page's records differ from the display's\n page    %r\n display %r" % (shown, got))
        for row in rows:
            if row[3] not in ("first", "2.270"):
                raise Failure("a lap shows as %r" % row[3])

        texts = browser.evaluate("({title: document.title, transmitter: document.getElementById('transmitter').textContent,"
                                 " images: document.images.length, scripts: document.scripts.length,"
                                 " connection: document.querySelector('#lamp-connection .caption').textContent,"
                                 " lit: document.getElementById('lamp-connection').classList.contains('on'),"
                                 " decoder: document.getElementById('decoder').textContent,"
                                 " passings: document.getElementById('c-passings').textContent})")
        if texts["title"] != "VavizodudOd" or texts["images"] != 0 or texts["scripts"] != 1:
            raise Failure("the folder's markup ran in the page: %r" % texts)
        if "<script>document.title='taken'<b>&amp;<img" not in texts["transmitter"] or "\ufffd" not in texts["transmitter"]:
            raise Failure("the transmitter is not shown as its text: %r" % texts["transmitter"])
        if texts["connection"] != "Connected" or not texts["lit"]:
            raise Failure("the connection lamp: %r" % texts)
        if "AMB Tranx-2/Compatibility" not in texts["decoder"] or "127.0.0.1:%d" % decoder.port not in texts["decoder"]:
            raise Failure("the decoder as set: %r" % texts["decoder"])

        # The bridge goes away and comes back: the page finds it again by itself.
        before = browser.evaluate("document.getElementById('run').textContent")
        s.bridge.signal(signal.SIGTERM)
        s.bridge.wait()
        wait_for("the page to say the bridge does not answer",
                 lambda: "does not answer" in browser.evaluate("document.getElementById('reach').textContent"))
        s.start_bridge()
        wait_for("the bridge to serve again", lambda: s.bridge.output().count(SERVING) == 1 or ended_early(s.bridge))
        wait_for("the page to be live again", lambda: browser.evaluate("document.getElementById('reach').textContent") == "Live",
                 timeout=TIMEOUT)
        wait_for("the new run on the page, with its passings",
                 lambda: browser.evaluate("document.getElementById('run').textContent") not in (before, "")
                 and len(page_rows(browser)) >= 1, timeout=TIMEOUT)
        started = browser.evaluate("document.getElementById('run').textContent")
        if browser.evaluate("window.loadedOnce === performance.timeOrigin") is not True:
            raise Failure("the page was loaded again to find the bridge")
        s.bridge.signal(signal.SIGTERM)
        s.bridge.wait()
    finally:
        browser.close()
    return "%d passings on the page, the run %s after the restart" % (len(rows), started)


def laps_after_short_lap(rows):
    """The laps the page lists as sent for each car after that car's first short lap,
    oldest first (the page lists the newest first)."""
    seen_twice, laps = set(), []
    for row in reversed(rows):
        if row[5] == "short lap":
            seen_twice.add(row[1])
        elif row[1] in seen_twice and row[5] == "sent":
            laps.append(row[3])
    return laps


def case_page_short_laps(s):
    """A P3 decoder over TCP whose loop sees every second car twice, with a minimum lap:
    the page shows each doubled detection as a row of its own marked "short lap", with its
    lap and no record, counts it beside the passings, and the display gets none of them.
    Screenshots at a desktop's and a phone's width go to --screenshots."""
    decoder = TcpDecoder("--transponders", 4, "--first", 1234, "--lap", LAP, "--spread", 0, "--status", 1, *DOUBLED,
                         protocol="p3", settings=MIN_LAP)
    monitor, sim = s.web_run(213, decoder)
    browser = Browser(s.path("chromium.log"))
    try:
        browser.size(1280, 900)
        browser.open(s.url())
        wait_for("the page to be live", lambda: browser.evaluate("document.getElementById('reach').textContent") == "Live")
        wait_for("two short laps on the page",
                 lambda: sum(row[5] == "short lap" for row in page_rows(browser)) >= 2, timeout=TIMEOUT)
        # A doubled car's next lap runs from the detection before its short lap, which the
        # short lap did not replace. Only laps after a car's short lap say so: before it, the
        # first detection the bridge had may itself have been a doubled one.
        wait_for("a lap of a car after its short lap",
                 lambda: any(lap != "first" for lap in laps_after_short_lap(page_rows(browser))), timeout=TIMEOUT)
        rows = page_rows(browser)
        for lap in laps_after_short_lap(rows):
            if lap not in ("first", "2.270"):
                raise Failure("a car seen twice shows a lap of %r after its short lap" % lap)
        short = [row for row in rows if row[5] == "short lap"]
        for row in short:
            if row[4] != "" or row[3] in ("first", ""):
                raise Failure("a short lap shows a record or no lap: %r" % row)
        counters = browser.evaluate("({shown: !document.getElementById('short-laps').hidden,"
                                    " count: document.getElementById('c-short').textContent})")
        if not counters["shown"] or int(counters["count"]) < len(short):
            raise Failure("the short laps' counter: %r for %d rows" % (counters, len(short)))
        # What the page lists as sent is exactly what the display got: no short lap among it.
        sent = [display_bytes(row[4]) for row in reversed(rows) if row[5] == "sent"]
        got = wait_records(monitor, len(sent), "the display to show what the page lists")
        if got[:len(sent)] != sent:
            raise Failure("the page's records differ from the display's\n page    %r\n display %r" % (sent, got))

        shots = s.screenshots
        browser.screenshot(os.path.join(shots, "web-page-desktop.png"))
        browser.size(390, 844, mobile=True, scale=2)
        time.sleep(0.5)
        browser.screenshot(os.path.join(shots, "web-page-phone.png"))
    finally:
        browser.close()
    return "%d rows on the page, %d of them short laps; screenshots in %s" % (len(rows), len(short), s.screenshots)


def case_routes(s):
    """Every route of the real program: its type and the safety headers, status.json with
    the version and the run's start, today's journal byte for byte as on disk, the stream's
    first message; any other method 405, an unknown path 404, a request line of 100 kB
    refused, and sixteen streams served while the seventeenth gets 503."""
    monitor, sim = s.web_run(212, tcp_pair())
    wait_records(monitor, 2, "the first records")
    checked = []
    for path, kind in (("/", "text/html; charset=utf-8"), ("/page.js", "text/javascript; charset=utf-8"),
                       ("/page.css", "text/css; charset=utf-8"), ("/status.json", "application/json"),
                       ("/journal/today.tsv", "text/tab-separated-values; charset=utf-8")):
        status, headers, body = s.get(path)
        if status != 200 or headers.get("content-type") != kind:
            raise Failure("%s: %s %r" % (path, status, headers))
        if headers.get("cache-control") != "no-store" or headers.get("x-content-type-options") != "nosniff" \
                or "script-src 'self'" not in headers.get("content-security-policy", ""):
            raise Failure("%s lacks its safety headers: %r" % (path, headers))
        head_status, head_headers, head_body = s.get(path, "HEAD")
        if head_status != 200 or head_body:
            raise Failure("HEAD %s: %s with %d bytes" % (path, head_status, len(head_body)))
        checked.append(path)

    state = json.loads(s.get("/status.json")[2])
    if state["version"] != s.project_version or not state["run"]["running"] or not state["run"]["started"] \
            or not state["passings"]:
        raise Failure("status.json: %r" % state)
    datetime.datetime.fromisoformat(state["run"]["started"])  # a time with its offset
    tsv = s.get("/journal/today.tsv")[2]
    with open(s.journal_file(), "rb") as disk:
        on_disk = disk.read()
    if not tsv or not on_disk.startswith(tsv):
        raise Failure("today.tsv is not the journal file as it is on disk")

    for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS"):
        status, headers, _ = s.get("/status.json", method, body=b"{}")
        if status != 405 or headers.get("allow") != "GET, HEAD":
            raise Failure("%s: %s %r" % (method, status, headers))
    if s.get("/nothing")[0] != 404:
        raise Failure("an unknown path is not 404")

    with socket.create_connection(("127.0.0.1", s.web_port), timeout=TIMEOUT) as raw:
        raw.sendall(b"GET /" + b"a" * 100 * 1024 + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        answer = raw.recv(4096)
    if not answer.startswith(b"HTTP/1.1 414"):
        raise Failure("a request line of 100 kB: %r" % answer[:80])

    streams = []
    try:
        for _ in range(16):
            stream = socket.create_connection(("127.0.0.1", s.web_port), timeout=TIMEOUT)
            streams.append(stream)
            stream.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
            got = b""
            while b"event: picture" not in got:
                chunk = stream.recv(65536)
                if not chunk:
                    raise Failure("a stream ended: %r" % got[:200])
                got += chunk
        status, headers, body = s.get("/events")
        if status != 503 or "retry-after" not in headers:
            raise Failure("the seventeenth stream: %s %r" % (status, headers))
    finally:
        for stream in streams:
            stream.close()
    # The run went on through all of it.
    check_run(sim, monitor, TcpDecoder.reached, 4, LAP_MS)
    return "%d routes, 405, 404, 414 and the 503 at sixteen streams" % len(checked)


def case_stalled_page(s):
    """A page that opens its stream and never reads while the decoder sends ten passings a
    second: every record reaches the display byte for byte, and each one goes out within
    a second of its passing, as the journal the bridge printed says."""
    decoder = TcpDecoder("--transponders", 10, "--first", 3000, "--rate", 10, "--status", 1)
    monitor, sim = s.web_run(213, decoder)
    stalled = socket.socket()
    stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
    stalled.connect(("127.0.0.1", s.web_port))
    stalled.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
    try:
        records = wait_records(monitor, 100, "a hundred records with the page stalled")
        time.sleep(1.0)
        s.bridge.signal(signal.SIGTERM)
        s.bridge.wait()
    finally:
        stalled.close()
    records = monitor_records(monitor.lines())
    expected = expected_records(lines_after(sim.lines(), decoder.reached))
    if records != expected[:len(records)]:
        raise Failure("the display's records differ from the decoder's passings")
    rows = printed_rows(s.bridge.lines())
    times = {}
    for row in rows:
        stamp = datetime.datetime.strptime(row["time"], "%Y-%m-%d %H:%M:%S.%f")
        times.setdefault(row["number"], {})[row["event"]] = stamp
    late = [n for n, t in times.items() if "passing" in t and "record sent" in t
            and (t["record sent"] - t["passing"]).total_seconds() > 1.0]
    sent = len([1 for t in times.values() if "record sent" in t])
    if late or sent < 100:
        raise Failure("%d records sent, these later than a second after their passing: %r" % (sent, late))
    worst = max((t["record sent"] - t["passing"]).total_seconds() for t in times.values() if len(t) == 2)
    return "%d records, each within %.0f ms of its passing" % (sent, worst * 1000)


def case_address_refused(s):
    """An address the bridge cannot have: held by another program, not this machine's, or
    no address at all (from WebListen or --web): one line on standard error naming it,
    status 2, and nothing opened: neither the decoder nor the display hears of it. An
    empty --web serves nothing."""
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    taken = "127.0.0.1:%d" % holder.getsockname()[1]
    decoder = tcp_pair()
    monitor = s.start_monitor(214)
    sim = decoder.start(s)
    found = []
    try:
        for listen, option, says in ((taken, False, "Another program serves on that port"),
                                     ("192.0.2.1:8080", False, "not one of this machine's"),
                                     ("nowhere:80", True, "not an address and port")):
            s.settings("set-int", "ComPortTolTx", 214, *decoder.settings(),
                       "set-string", "WebListen", "" if option else listen)
            status, output = s.run_program("--headless", *(["--web", listen] if option else []))
            lines = [line for line in output.splitlines() if says in line]
            named = "VavizodudOd: %s " % ("--web" if option else "WebListen")
            if status != 2 or len(lines) != 1 or not lines[0].startswith(named):
                raise Failure("%s: status %s, expected 2 and one line with %r:\n%s" % (listen, status, says, output))
            found.append(lines[0])
        if decoder.reached in sim.output() or monitor_records(monitor.lines()):
            raise Failure("a bridge that could not serve its page opened the decoder or the display")

        # Nothing asked for, nothing served: the run goes as without the web view.
        s.web_port = free_port()
        s.settings("set-string", "WebListen", "127.0.0.1:%d" % s.web_port)
        s.start_bridge("--web", "")
        wait_for("the bridge to reach the decoder", lambda: decoder.reached in sim.output() or ended_early(s.bridge))
        check_run(sim, monitor, decoder.reached, 2, LAP_MS)
        if SERVING in s.bridge.output():
            raise Failure("an empty --web served the page")
        try:
            socket.create_connection(("127.0.0.1", s.web_port), timeout=2).close()
            raise Failure("something listens where the empty --web said nothing")
        except ConnectionRefusedError:
            pass
    finally:
        holder.close()
    return "; ".join(found)


CASES = {
    "page_live": case_page_live,
    "page_short_laps": case_page_short_laps,
    "routes": case_routes,
    "stalled_page": case_stalled_page,
    "address_refused": case_address_refused,
}


def add_options(parser):
    parser.add_argument("--program", required=True, help="the VavizodudOd executable")
    parser.add_argument("--project-version", required=True, help="the version the program says it is")
    parser.add_argument("--screenshots", help="where the page's screenshots go (default: --work)")


def make_rig(case, args):
    rig_class = WebRig
    if case == "page_live":
        rig_class = type("HostileWebRig", (WebRig,), {"app_name": HOSTILE_APP})
    rig = rig_class(case, args.program, args.tools, args.work)
    rig.project_version = args.project_version
    rig.screenshots = args.screenshots or args.work
    os.makedirs(rig.screenshots, exist_ok=True)
    return rig


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, make_rig, add_options))
