# SPDX-License-Identifier: MIT
"""What every benchmark needs: a virtual display, the windows on it as
xdotool sees them, key presses, and the figures /proc keeps of a process.

Standard library only. Times are CLOCK_MONOTONIC nanoseconds, the clock the
peers in peer.py stamp their bytes with.
"""

import ctypes
import ctypes.util
import os
import queue
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def _die_with_parent():
    """Run in each child before it starts: it gets SIGTERM when the harness
    ends, however it ends, so nothing it started outlives it."""
    libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def start(argv, **kwargs):
    """subprocess.Popen, with the child tied to the harness's life."""
    return subprocess.Popen(argv, preexec_fn=_die_with_parent, **kwargs)


def now_ns():
    return time.monotonic_ns()


def ms(ns):
    return ns / 1e6


class Xvfb:
    """A virtual display of our own; the first free display number is taken."""

    def __init__(self, size="1280x1024x24"):
        read_end, write_end = os.pipe()
        self.proc = start(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()

    def stop(self):
        stop_process(self.proc)


def stop_process(proc, timeout=5):
    """Ends a process we started: SIGTERM, then SIGKILL if it lingers."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGCONT)
    proc.terminate()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Display:
    """The windows of one display, through xdotool."""

    def __init__(self, display):
        self.display = display
        self.env = dict(os.environ, DISPLAY=display)

    def xdotool(self, *args, check=False):
        result = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)
        if check and result.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def visible(self, pid, name=".*"):
        """Ids of the mapped windows of process pid whose name matches the regex."""
        # --all: the pid and the name must both match (xdotool takes any one by default).
        out = self.xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", name)
        return [int(w) for w in out.split()]

    def visible_by_name(self, name):
        out = self.xdotool("search", "--onlyvisible", "--name", name)
        return [int(w) for w in out.split()]

    def wait_window(self, pid, name=".*", exclude=(), timeout=30.0, proc=None):
        """Polls until a window of pid named name (and not in exclude) is
        visible. Returns (window, monotonic ns of the poll that saw it), or
        (None, None) on timeout or when proc ended."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [w for w in self.visible(pid, name) if w not in exclude]
            seen = now_ns()
            if found:
                return found[0], seen
            if proc is not None and proc.poll() is not None:
                break
        return None, None

    def wait_gone(self, window, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if window not in [int(w) for w in self.xdotool("search", "--onlyvisible", "--name", ".*").split()]:
                return True
            time.sleep(0.02)
        return False

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", str(window))

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def click(self, window, x, y):
        """A left click at x, y of the window's client area."""
        self.xdotool("mousemove", "--window", str(window), "--sync", str(x), str(y))
        self.xdotool("click", "1")

    def request_close(self, window):
        """Asks a window to close as a window manager's close box does:
        a WM_DELETE_WINDOW message. (xdotool's windowclose destroys the window
        outright, which is no close request.)"""
        _send_delete_window(self.display, window)


class KeySender:
    """One xdotool that stays running and reads its commands from a pipe, so a
    key press costs no process start. send() returns the monotonic ns just
    before the command was handed over."""

    def __init__(self, display):
        self.proc = start(["xdotool", "-"], stdin=subprocess.PIPE, env=dict(os.environ, DISPLAY=display),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def send(self, command):
        line = (command + "\n").encode()
        sent = now_ns()
        self.proc.stdin.write(line)
        self.proc.stdin.flush()
        return sent

    def key(self, name):
        return self.send(f"key --delay 0 {name}")

    def keypad(self, digit):
        """A numeric keypad digit as one key event: the digit's keycode, sent
        raw with Num Lock on (see num_lock_on), as a desk's keypad sends it.
        By its keysym name xdotool would wrap it in a Shift press and release."""
        return self.send(f"key --delay 0 {self.keypad_codes[digit]}")

    def num_lock_on(self, display):
        """Switches Num Lock on and learns the keycodes of the keypad digits."""
        self.keypad_codes = {n: _keycode(display, f"KP_{n}") for n in range(10)}
        if not _num_lock(display):
            self.key("Num_Lock")
            deadline = time.monotonic() + 5
            while not _num_lock(display):
                if time.monotonic() > deadline:
                    raise RuntimeError("Num Lock does not switch on")
                time.sleep(0.02)

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        stop_process(self.proc)


class PeerProcess:
    """A peer.py process. The chunks it reports and its other lines arrive on
    two queues."""

    def __init__(self, mode, port, *extra):
        self.proc = start([sys.executable, "-u", os.path.join(HERE, "peer.py"), mode, str(port),
                                      *map(str, extra)], stdout=subprocess.PIPE, text=True)
        self.received = queue.Queue()
        self.lines = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        first = self.next_line(10)
        if first != "ready":
            self.stop()
            raise RuntimeError(f"peer {mode} on port {port} did not start: {first!r}")

    def _read(self):
        for line in self.proc.stdout:
            stamp, _, data = line.rstrip("\n").partition(" ")
            if stamp.isdigit():
                self.received.put((int(stamp), bytes.fromhex(data)))
            else:
                self.lines.put(line.rstrip("\n"))
        self.lines.put(None)
        self.received.put(None)

    def next_line(self, timeout):
        """The next line that is not a chunk; None on timeout."""
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def chunks(self, timeout):
        """The next (ns, bytes) received by a record or flood peer; None on
        timeout or when the peer ended."""
        try:
            return self.received.get(timeout=max(0.0, timeout))
        except queue.Empty:
            return None

    def stop(self):
        stop_process(self.proc)


class Stream:
    """The bytes a record peer received, read up to what a press should bring."""

    def __init__(self, peer):
        self.peer = peer
        self.buffer = b""
        self.stamps = []  # (ns, end offset in buffer) per chunk

    def expect_length(self, length, timeout=10.0):
        """Waits until length bytes have come in and takes them: returns
        (data, [(ns, end offset) of the chunks that carried them]), or None
        when they did not come in time."""
        deadline = time.monotonic() + timeout
        while len(self.buffer) < length:
            chunk = self.peer.chunks(deadline - time.monotonic())
            if chunk is None or not chunk[1]:
                return None
            self.buffer += chunk[1]
            self.stamps.append((chunk[0], len(self.buffer)))
        data = self.buffer[:length]
        carried = [(ns, min(end, length)) for ns, end in self.stamps]
        carried = carried[:next(i for i, (_, end) in enumerate(carried) if end >= length) + 1]
        self.buffer = self.buffer[length:]
        self.stamps = [(ns, end - length) for ns, end in self.stamps if end > length]
        return data, carried

    def expect_suffix(self, suffix, timeout=10.0):
        """Like expect_length, up to and with the first occurrence of suffix."""
        deadline = time.monotonic() + timeout
        while suffix not in self.buffer:
            chunk = self.peer.chunks(deadline - time.monotonic())
            if chunk is None or not chunk[1]:
                return None
            self.buffer += chunk[1]
            self.stamps.append((chunk[0], len(self.buffer)))
        return self.expect_length(self.buffer.index(suffix) + len(suffix), timeout)

    def take_all(self, timeout):
        """Everything that arrives within timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            chunk = self.peer.chunks(deadline - time.monotonic())
            if chunk is None or not chunk[1]:
                break
            self.buffer += chunk[1]
            self.stamps.append((chunk[0], len(self.buffer)))
        data, self.buffer, self.stamps = self.buffer, b"", []
        return data


def port_free(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# --- /proc ----------------------------------------------------------------

def status_kb(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return None


def reset_peak(pid):
    """Sets the process's peak resident size (VmHWM) back to what it holds
    now, so that a later VmHWM is the peak since this call."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def cpu_ticks(pid):
    """utime + stime of the whole process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")


def cpu_ns(pid):
    """Nanoseconds on a CPU of the process's live threads (schedstat): finer
    than the ticks of /proc/<pid>/stat, blind to threads that have ended."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def _switches(status_path):
    """Voluntary and involuntary context switches of a /proc status file."""
    total = 0
    with open(status_path) as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total


def context_switches(pid):
    """Voluntary and involuntary context switches summed over all threads,
    the ones that have ended included: each is one wake-up of a thread."""
    total = _switches(f"/proc/{pid}/status")
    # The process's own lines count the main thread only; add the others.
    for task in os.listdir(f"/proc/{pid}/task"):
        if task == str(pid):
            continue
        try:
            total += _switches(f"/proc/{pid}/task/{task}/status")
        except FileNotFoundError:
            pass
    return total


def thread_switches(pid):
    """Context switches per live thread, by the thread's name and id: where a
    process's wake-ups come from."""
    counts = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                name = f.read().strip()
            counts[f"{name}/{task}"] = _switches(f"/proc/{pid}/task/{task}/status")
        except FileNotFoundError:
            continue
    return counts


# --- WM_DELETE_WINDOW through Xlib ----------------------------------------

class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _xlib():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    u = ctypes.c_ulong
    i = ctypes.c_int
    x11.XQueryPointer.argtypes = [ctypes.c_void_p, u, ctypes.POINTER(u), ctypes.POINTER(u), ctypes.POINTER(i),
                                  ctypes.POINTER(i), ctypes.POINTER(i), ctypes.POINTER(i),
                                  ctypes.POINTER(ctypes.c_uint)]
    return x11


def _open(x11, display):
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    return dpy


def _keycode(display, keysym):
    x11 = _xlib()
    dpy = _open(x11, display)
    try:
        return x11.XKeysymToKeycode(dpy, x11.XStringToKeysym(keysym.encode()))
    finally:
        x11.XCloseDisplay(dpy)


def _num_lock(display):
    """Whether Num Lock is on: Mod2 in the pointer's modifier state."""
    x11 = _xlib()
    dpy = _open(x11, display)
    try:
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        x, y, wx, wy = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        mask = ctypes.c_uint()
        x11.XQueryPointer(dpy, x11.XDefaultRootWindow(dpy), root, child, x, y, wx, wy, mask)
        return bool(mask.value & 0x10)
    finally:
        x11.XCloseDisplay(dpy)


def _send_delete_window(display, window):
    x11 = _xlib()
    dpy = _open(x11, display)
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


# --- a print server of our own ---------------------------------------------

class PrivateCupsd:
    """A CUPS scheduler with its own configuration, spool and logs in a
    temporary folder, reached only through a Unix socket there, with one raw
    queue as its default destination. env() points a process at it."""

    def __init__(self, folder):
        import shutil
        self.dir = folder
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o755)  # its backends run as lp and read the spool
        for sub in ("cache", "state/certs", "spool/tmp", "log", "ppd"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        self.socket = os.path.join(folder, "cups.sock")
        with open(os.path.join(folder, "cupsd.conf"), "w") as f:
            f.write(f"Listen {self.socket}\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
        with open(os.path.join(folder, "cups-files.conf"), "w") as f:
            f.write(f"User lp\nGroup lp\nSystemGroup root\nServerRoot {folder}\nCacheDir {folder}/cache\n"
                    f"StateDir {folder}/state\nRequestRoot {folder}/spool\nTempDir {folder}/spool/tmp\n"
                    f"AccessLog {folder}/log/access_log\nErrorLog {folder}/log/error_log\n"
                    f"PageLog {folder}/log/page_log\n")
        cupsd = shutil.which("cupsd") or "/usr/sbin/cupsd"
        self.proc = start([cupsd, "-f", "-c", os.path.join(folder, "cupsd.conf"),
                                      "-s", os.path.join(folder, "cups-files.conf")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while "scheduler is running" not in self.run("lpstat", "-r")[1]:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the private cupsd does not answer")
            time.sleep(0.1)
        # Jobs go to the discard port; whether they get there is no concern
        # of the program, which only hands them over.
        ok1, out1 = self.run("lpadmin", "-p", "bench", "-E", "-v", "socket://127.0.0.1:9")
        ok2, out2 = self.run("lpadmin", "-d", "bench")
        if not (ok1 and ok2):
            self.stop()
            raise RuntimeError(f"cannot add the bench queue: {out1} {out2}")

    def env(self, base):
        env = dict(base, CUPS_SERVER=self.socket, CUPS_SERVERROOT=self.dir)
        env.pop("PRINTER", None)
        env.pop("LPDEST", None)
        return env

    def run(self, *command):
        import shutil
        tool = shutil.which(command[0]) or os.path.join("/usr/sbin", command[0])
        result = subprocess.run([tool, *command[1:]], env=self.env(os.environ), capture_output=True, text=True,
                                timeout=30)
        return result.returncode == 0, result.stdout + result.stderr

    def freeze(self):
        self.proc.send_signal(signal.SIGSTOP)

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)

    def stop(self):
        stop_process(self.proc)
