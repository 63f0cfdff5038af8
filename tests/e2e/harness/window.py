"""The program's window on a virtual X server, driven with xdotool the way a person at
the keyboard would: clicks in dialog units of the templates, keys into the controls.

`Session` is the part both windows share; a subclass says how its program starts
(`launch`) and does what its toolkit does its own way."""

import ctypes
import ctypes.util
import os
import re
import select
import shutil
import signal
import subprocess
import time

from .process import TIMEOUT, Failure, Skip, die_with_parent, wait_for
from .rig import Rig


class Xvfb:
    """A virtual X server on a display number it picks itself."""

    def __init__(self, log_path):
        if shutil.which("Xvfb") is None:
            raise Skip("Xvfb is not installed (apt-get install xvfb)")
        read_end, write_end = os.pipe()
        self._log = open(log_path, "wb")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT, pass_fds=(write_end,),
            preexec_fn=die_with_parent(signal.SIGTERM))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + TIMEOUT
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                ready = select.select([read_end], [], [], max(left, 0))[0] if left > 0 else []
                if not ready:
                    raise Failure("Xvfb did not report a display within %.0f s" % TIMEOUT)
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise Failure("Xvfb ended before it reported a display:\n" + open(log_path).read())
                number += chunk
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()
        if shutil.which("xdpyinfo"):
            wait_for("Xvfb on %s to answer" % self.display, self._answers)

    def _answers(self):
        if self.proc.poll() is not None:
            raise Failure("Xvfb ended (status %s)" % self.proc.returncode)
        return subprocess.run(["xdpyinfo", "-display", self.display], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=TIMEOUT).returncode == 0

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()


class Geometry:
    def __init__(self, x, y, width, height):
        self.x, self.y, self.width, self.height = x, y, width, height

    def __repr__(self):
        return "%dx%d+%d+%d" % (self.width, self.height, self.x, self.y)


class X:
    """xdotool and friends on one display."""

    def __init__(self, display):
        if shutil.which("xdotool") is None:
            raise Skip("xdotool is not installed (apt-get install xdotool)")
        self.env = dict(os.environ, DISPLAY=display)
        self.env.pop("WAYLAND_DISPLAY", None)

    def run(self, *args, check=True):
        result = subprocess.run(list(args), env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=TIMEOUT)
        if check and result.returncode != 0:
            raise Failure("%s failed (%d): %s" % (" ".join(args), result.returncode, result.stderr.decode().strip()))
        return result.stdout.decode()

    def visible_windows(self):
        """Every mapped window with a name property, empty names included (popups)."""
        out = self.run("xdotool", "search", "--onlyvisible", "--name", "", check=False)
        return {int(w) for w in out.split()}

    def windows_named(self, title):
        out = self.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title), check=False)
        return [int(w) for w in out.split()]

    def name(self, window):
        return self.run("xdotool", "getwindowname", str(window), check=False).rstrip("\n")

    def net_wm_state(self, window):
        """The window manager's state atoms of a window (_NET_WM_STATE)."""
        return self.run("xprop", "-id", str(window), "_NET_WM_STATE", check=False)

    def urgent(self, window):
        """The window asks for the user's attention: the window manager's state says so,
        or the urgency bit of its WM_HINTS is set."""
        if "_NET_WM_STATE_DEMANDS_ATTENTION" in self.net_wm_state(window):
            return True
        return "urgency" in self.run("xprop", "-id", str(window), "WM_HINTS", check=False).lower()

    def active_window(self):
        out = self.run("xdotool", "getactivewindow", check=False).strip()
        return int(out) if out.isdigit() else None

    def transient_for(self, window):
        out = self.run("xprop", "-id", str(window), "WM_TRANSIENT_FOR", check=False)
        match = re.search(r"window id # (0x[0-9a-fA-F]+)", out)
        return int(match.group(1), 16) if match else None

    def geometry(self, window):
        out = self.run("xdotool", "getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return Geometry(int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))

    def click(self, window, x, y, button=1):
        # One request stream: the server moves the pointer before it presses the button.
        self.run("xdotool", "mousemove", "--window", str(window), str(int(x)), str(int(y)), "click", str(button))

    def focus(self, window):
        self.run("xdotool", "windowfocus", "--sync", str(window), check=False)

    def key(self, *keys):
        self.run("xdotool", "key", "--delay", "60", *keys)

    def type(self, text):
        self.run("xdotool", "type", "--delay", "40", text)

    def screenshot(self, path, window="root"):
        if shutil.which("import"):
            self.run("import", "-window", str(window), path, check=False)


class _ClientMessage(ctypes.Structure):
    """Xlib's XClientMessageEvent with its data as five longs."""
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


class WindowManagerMessages:
    """What a window manager sends a window through WM_PROTOCOLS: _NET_WM_PING, which the
    window must send back to the root window (a window manager marks a window that does not
    as "not responding" and offers to end it), and WM_DELETE_WINDOW, the close box. Sent
    over a connection of its own to the display through Xlib."""

    CLIENT_MESSAGE = 33
    # Qt sends the answer with these masks; the root's structure events are ours to watch
    # (its substructure redirection belongs to a window manager).
    STRUCTURE_NOTIFY = 1 << 17

    def __init__(self, display):
        name = ctypes.util.find_library("X11")
        if name is None:
            raise Skip("Xlib (libX11) is not installed")
        x = self.x = ctypes.CDLL(name)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise Failure("cannot open the display %s through Xlib" % display)
        self.root = x.XDefaultRootWindow(self.dpy)
        self.protocols = x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        self.ping_atom = x.XInternAtom(self.dpy, b"_NET_WM_PING", 0)
        self.delete_atom = x.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        x.XSelectInput(self.dpy, self.root, self.STRUCTURE_NOTIFY)
        x.XFlush(self.dpy)
        self.stamp = int(time.monotonic() * 1000) & 0x7FFFFFFF

    def _send(self, window, protocol, stamp):
        event = _Event()
        event.xclient.type = self.CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = self.protocols
        event.xclient.format = 32
        event.xclient.l[0] = protocol
        event.xclient.l[1] = stamp
        event.xclient.l[2] = window
        self.x.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.dpy)

    def ping(self, window, timeout=1.0):
        """Seconds until the window answered the ping, or None when it did not within `timeout`."""
        self.stamp += 1
        start = time.monotonic()
        self._send(window, self.ping_atom, self.stamp)
        fd = self.x.XConnectionNumber(self.dpy)
        while True:
            while self.x.XPending(self.dpy):
                got = _Event()
                self.x.XNextEvent(self.dpy, ctypes.byref(got))
                if (got.type == self.CLIENT_MESSAGE and got.xclient.message_type == self.protocols
                        and got.xclient.l[0] == self.ping_atom and got.xclient.l[1] == self.stamp):
                    return time.monotonic() - start
            left = timeout - (time.monotonic() - start)
            if left <= 0:
                return None
            select.select([fd], [], [], left)

    def close_box(self, window):
        """The window's close box, as the window manager reports a click on it."""
        self.stamp += 1
        self._send(window, self.delete_atom, self.stamp)

    def close(self):
        if self.dpy:
            self.x.XCloseDisplay(self.dpy)
            self.dpy = None


class DialogUnits:
    """Maps a dialog template's units to pixels of the window built from it, from the
    window's size: the dialog's width in units is 4 x its width in base units."""

    def __init__(self, geometry, width_du, height_du):
        self.base_x = geometry.width * 4.0 / width_du
        self.base_y = geometry.height * 8.0 / height_du

    def x(self, du):
        return round(du * self.base_x / 4.0)

    def y(self, du):
        return round(du * self.base_y / 8.0)

    def centre(self, left, top, width, height):
        return self.x(left + width / 2.0), self.y(top + height / 2.0)


# Controls of the main window, as left, top, width, height in dialog units.
MAIN_SIZE = (320, 191)
EXIT = (260, 8, 52, 19)
SET_TX_PORT = (52, 20, 80, 16)
START = (105, 155, 61, 20)
SETTINGS = (101, 127, 69, 16)
# A closed drop-down list is as high as its font needs; aim at its upper part.
COM_TYPE = (16, 82, 90, 10)
PROTOCOL = (116, 82, 129, 10)

SELECT_PORT_SIZE = (176, 146)
PORT_LIST_FIRST = (10, 8, 99, 4)
PORT_LIST_BOTTOM = (10, 120, 99, 12)

TCPIP_SIZE = (186, 97)
IP_ADDRESS_FIRST_FIELD = (65, 8, 20, 17)
IP_PORT = (65, 39, 56, 16)

PROTOCOL_NAMES = ["Zuvadozo TSD", "Zuvadozo IDEC", "RMonitor", "AMB Tranx-2/Compatibility",
                  "AMB Tranx-2.5/Enhanced", "AMB Tranx-3/P3"]


class Session(Rig):
    """One case of the program in a window: its folder with a copy of the program (the
    settings file and the ports folder sit beside the executable, so each case runs a
    copy of its own), an X server, the peers."""

    # What a subclass sets for its toolkit.
    PROGRAM = "VavizodudOd"
    SHOW_TIMEOUT = TIMEOUT
    # How long a new window is left to settle before it is looked at or clicked.
    SETTLE = 0.5
    # The keys that select an edit field's text.
    SELECT_ALL = ("ctrl+a",)
    # Whether the window's request for attention reaches the window manager, where a case
    # can see it.
    ATTENTION_SEEN = True
    # Where in "Select Port"'s list a click gives the list the keyboard.
    PORT_LIST_CLICK = PORT_LIST_BOTTOM
    # The folder the program writes its journal to in this case; None when it is not
    # the case's own.
    journal_dir = None

    def __init__(self, case, program, tools_dir, work_root):
        super().__init__(case, tools_dir, work_root)
        # Set by a case before start_x: a window manager on the display, for what only one
        # does (focus moved between programs, a window's request for attention).
        self.with_window_manager = False
        self.xvfb = None
        self.window = None
        self.main = None
        self.install_program(program, self.PROGRAM)

    def launch(self):
        """Starts the program on `self.x`'s display; returns its Child."""
        raise NotImplementedError

    # ---- X server and window -------------------------------------------------

    def start_x(self):
        self.xvfb = Xvfb(self.path("xvfb.log"))
        self.x = X(self.xvfb.display)
        if self.with_window_manager:
            self.start_window_manager()

    def start_window_manager(self):
        if shutil.which("openbox") is None:
            raise Skip("openbox is not installed (apt-get install openbox)")
        wm = self.spawn("openbox", ["openbox", "--sm-disable"], env=self.x.env)

        def running():
            if not wm.running():
                raise Failure("openbox ended:\n" + wm.output())
            return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                                                   check=False)
        wait_for("the window manager to run", running)

    def other_program_in_front(self):
        """Another program's window, activated as a click on it would: the bridge's window
        is no longer the active one."""
        self.spawn("xmessage", ["xmessage", "-geometry", "+600+500", "The scoring program"], env=self.x.env)
        other = wait_for("the other program's window", lambda: self._one(self.x.windows_named("xmessage")))
        self.x.run("xdotool", "windowactivate", "--sync", str(other))
        wait_for("the other program to be the active window", lambda: self.x.active_window() == other)
        return other

    def start_window(self):
        self.window = self.launch()
        self.main = wait_for("the main window to show", lambda: self._one(self.x.windows_named("VavizodudOd")),
                             timeout=self.SHOW_TIMEOUT)
        self.du = DialogUnits(self.x.geometry(self.main), *MAIN_SIZE)
        time.sleep(self.SETTLE)
        return self.main

    def _alive(self):
        if not self.window.running():
            raise Failure("the window ended early (status %s):\n%s" % (self.window.proc.returncode,
                                                                       self.window.output()))

    def _one(self, windows):
        self._alive()
        return windows[0] if len(windows) == 1 else None

    def click_main(self, control):
        self.x.click(self.main, *self.du.centre(*control))

    def press_start(self):
        self.click_main(START)

    def exit_normally(self):
        """Clicks "EXIT" and waits for the process to end; fails unless it ends with 0."""
        self.x.focus(self.main)
        self.click_main(EXIT)
        status = self.window.wait()
        if status != 0:
            raise Failure("the program ended with status %d" % status)

    def new_windows(self, before, what, count=1):
        """Waits until `count` visible windows exist that were not in `before`."""
        def found():
            self._alive()
            fresh = sorted(self.x.visible_windows() - before)
            return fresh if len(fresh) >= count else None
        return wait_for(what, found)

    def wait_gone(self, window, what):
        wait_for(what, lambda: window not in self.x.visible_windows())

    def open_dialog(self, control, title):
        before = self.x.visible_windows()
        self.click_main(control)
        self.new_windows(before, 'the "%s" dialog' % title)
        dialog = wait_for('the "%s" dialog' % title, lambda: self._one(self.x.windows_named(title)))
        self.x.focus(dialog)
        return dialog

    def message_box(self, fresh):
        """The program's one message box among the windows `fresh`; fails unless there is one."""
        raise NotImplementedError

    def dismiss_message_box(self, before, what):
        """Waits for the message box `what` (no window of `before`), checks that it is the
        program's only one and closes it with Return."""
        self.new_windows(before, what)
        time.sleep(self.SETTLE)
        box = self.message_box(sorted(self.x.visible_windows() - before))
        self.x.focus(box)
        self.x.key("Return")
        self.wait_gone(box, "the message box to close")

    def choose_in_list(self, control, index):
        """Opens a drop-down list with a click and picks entry `index` with the keyboard."""
        self.x.focus(self.main)
        before = self.x.visible_windows()
        self.click_main(control)
        popup = self.new_windows(before, "the drop-down list to open")[0]
        self.x.key("Home", *(["Down"] * index), "Return")
        self.wait_gone(popup, "the drop-down list to close")

    def choose_protocol(self, index):
        self.choose_in_list(PROTOCOL, index)

    def choose_com_type(self, index):
        self.choose_in_list(COM_TYPE, index)

    def choose_last_port(self, control):
        """Opens "Select Port" from `control` and picks the last entry with the keyboard.
        The list sorts its entries as text, so a port "COM99" of a case's own comes after
        every one the machine has (COM1 to COM96 on Linux, COM1 to COM9 under Wine)."""
        dialog = self.open_dialog(control, "Select Port")
        du = DialogUnits(self.x.geometry(dialog), *SELECT_PORT_SIZE)
        self.x.click(dialog, *du.centre(*self.PORT_LIST_CLICK))
        time.sleep(0.3)
        self.x.key("End")
        time.sleep(0.3)
        self.x.screenshot(self.path("select-port.png"), dialog)
        self.x.key("Return")
        self.wait_gone(dialog, '"Select Port" to close')

    def type_address(self, address):
        """Into the address control, its first field clicked: a dot moves on to the next
        field, and each field's text is replaced by what is typed."""
        self.x.key(*self.SELECT_ALL)
        self.x.type(address)

    def set_tcpip(self, address, port):
        """Opens "Settings" (link type Network) and enters an address and port."""
        dialog = self.open_dialog(SETTINGS, "TCP/IP Settings")
        du = DialogUnits(self.x.geometry(dialog), *TCPIP_SIZE)
        self.x.click(dialog, *du.centre(*IP_ADDRESS_FIRST_FIELD))
        self.type_address(address)
        self.x.click(dialog, *du.centre(*IP_PORT))
        self.x.key(*self.SELECT_ALL)
        self.x.type(str(port))
        time.sleep(0.3)
        self.x.screenshot(self.path("tcpip.png"), dialog)
        self.x.key("Return")
        self.wait_gone(dialog, '"TCP/IP Settings" to close')

    # ---- settings file -------------------------------------------------------

    def settings(self, *commands):
        result = subprocess.run([self.tool("vavi-settings"), self.settings_file] + [str(c) for c in commands],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT,
                                env=dict(os.environ, **self.extra_env))
        if result.returncode != 0:
            raise Failure("vavi-settings %s: %s" % (" ".join(map(str, commands)), result.stderr.decode()))
        return result.stdout.decode()

    def settings_dump(self):
        return self.settings("dump").splitlines()

    # ---- end -----------------------------------------------------------------

    def stop(self):
        if self.window is not None and self.window.running() and self.xvfb is not None:
            self.x.screenshot(self.path("last-screen.png"))
        super().stop()
        if self.xvfb is not None:
            self.xvfb.stop()
