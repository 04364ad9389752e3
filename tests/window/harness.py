"""Drives the real launcher in a real window: the one harness of the window and hostile
tests, scripts/valgrind, scripts/demo and the benchmarks' windows (bench/run.py).

Display() starts a private Xvfb (1280x800 unless told another screen) on a free display
number and ends it with SIGTERM. Program() runs a helper there for a test's length (a
window manager), Weston() a weston nested in it for the Wayland road. Launcher() runs
$BKF_LAUNCHER on it (through a command prefix when asked: valgrind, unshare, setpriv)
with a clean environment and data directory of its own, finds its window by process
id, sends keys, clicks and signals, grabs the window's pixels, and waits until they
show an expected picture.
picture() draws that picture with $BKF_RENDER, exactly as the launcher draws the
screen; shot() is the launcher's own screenshot mode at a scale, and enlarged() a
picture pixel-doubled, as a renderer that only stretched the 1x picture would show it.
The region table below names the parts of the 960x600 canvas that the tests compare: the
one table of the window tests, the language screens and the demo's road.
Every process a Launcher or a Program starts carries a tag in its environment and is
killed by it when they end. To understand the rest, start reading Launcher.
"""

import ctypes
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import uuid

LAUNCHER = os.environ.get("BKF_LAUNCHER", "")
# bkf_render of the same build: the test build puts it in tests/ beside the launcher.
RENDER = os.environ.get("BKF_RENDER") or os.path.join(os.path.dirname(LAUNCHER), "tests",
                                                       "bkf_render")
PYTHON = "/usr/bin/python3"
PATH = os.environ.get("PATH", "/usr/bin:/bin")

# Regions of the 960x600 canvas (x, y, w, h); see the layout in src/drawing.cpp.
TITLE = (0, 0, 960, 100)
STEP = (0, 100, 700, 50)        # the working screen's step line, left of the clock
CLOCK = (700, 100, 260, 50)     # the elapsed time, which ends at RIGHT_EDGE
PROGRESS = (0, 150, 960, 36)    # the progress track and a fill that may run past it
TRACK = (48, 160, 864, 14)      # the track itself; its x is the content's left margin
LAST = (0, 186, 960, 40)        # the working screen's last line, which may run on
BELOW_MESSAGE = (0, 214, 960, 256)  # a failure screen's logs line and what is under it
                                    # down to the buttons: a message of up to three
                                    # lines stays above it
BUTTONS = (0, 470, 960, 130)    # every screen's buttons and the working screen's hint
WORKING_STILL = [TITLE, STEP, LAST, BUTTONS]  # what never moves on the working screen
# Button faces of a two-button bar with short labels ("Quit", "Play"); the working
# screen's one "Cancel" is RIGHT.
LEFT = (532, 488, 180, 64)
RIGHT = (732, 488, 180, 64)
RING = 4                             # the focus ring's width around a face
RIGHT_EDGE = RIGHT[0] + RIGHT[2]     # where the rightmost face and the clock end
BAR = (0, RIGHT[1] - RING, 960, RIGHT[3] + 2 * RING)  # the faces' rows, rings included

GOLD = (255, 204, 51)       # the progress fill and the focus ring
FACE = (250, 250, 250)      # the focused button's face
TRACK_RGB = (30, 24, 60)

STATES = {"checking": 0, "setup": 1, "update": 2, "working": 3, "failed": 4, "ready": 5,
          "crashed": 6}


def ring_runs(img):
    """The focus ring's runs of gold on a row through its top side, as (x0, x1)."""
    y = BAR[1] + RING // 2
    runs, x = [], 0
    while x < img.w:
        if img.px(x, y) == GOLD:
            x0 = x
            while x < img.w and img.px(x, y) == GOLD:
                x += 1
            runs.append((x0, x))
        x += 1
    return runs


# What the launcher says on standard error about the desktop's buses: the tests' own
# launchers run with none unless a test gives them one.
BUS_LINE = re.compile(r"^launcher: (no (session|system) bus|the (session|system) bus)")


def complaints(output):
    """The launcher's "launcher: " lines in output, those about a missing bus left out."""
    return [ln for ln in output.splitlines()
            if ln.startswith("launcher:") and not BUS_LINE.match(ln)]


def wait_for(cond, timeout=15.0, step=0.02, what="condition"):
    """Polls cond() until it returns something true; returns that, or raises."""
    end = time.monotonic() + timeout
    while True:
        v = cond()
        if v:
            return v
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


def write_program(path, body, mode=0o755):
    """Writes a fake program (a script with its #! line) and makes it executable."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(body)
    os.chmod(path, mode)
    return path


def stop(proc, grace=10):
    """Ends proc with SIGTERM, with SIGKILL when that has not ended it within grace
    seconds, and reaps it; returns its exit status."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
    return proc.wait()


def _die_with_parent(sig):
    """A preexec_fn: sig to the child when the process that started it dies, even by
    SIGKILL, so that nothing outlives a test runner that was killed."""
    def arm():
        ctypes.CDLL(None, use_errno=True).prctl(1, sig)  # PR_SET_PDEATHSIG
    return arm


# Processes ----------------------------------------------------------------------------

def proc_stat(pid):
    """(state letter, parent pid) of a process, or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            s = f.read()
    except OSError:
        return None
    rest = s[s.rindex(")") + 2:].split()
    return rest[0], int(rest[1])


def alive(pid):
    """True while pid exists and is not a zombie."""
    st = proc_stat(pid)
    return st is not None and st[0] != "Z"


def gone(pid):
    """True once pid has been reaped: not even a zombie is left."""
    return proc_stat(pid) is None


def children(pid):
    """[(pid, state letter)] of every child process of pid."""
    found = []
    for p in os.listdir("/proc"):
        if p.isdigit():
            st = proc_stat(int(p))
            if st and st[1] == pid:
                found.append((int(p), st[0]))
    return found


def tagged(tag):
    """The live processes whose environment holds BKF_TEST_TAG=tag."""
    mark = ("BKF_TEST_TAG=" + tag).encode()
    found = []
    for p in os.listdir("/proc"):
        if not p.isdigit() or int(p) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % p, "rb") as f:
                if mark in f.read().split(b"\0") and alive(int(p)):
                    found.append(int(p))
        except OSError:
            pass
    return found


def kill_tagged(tag):
    """SIGKILLs every process tagged with tag until none is left; reaps ours."""
    for _ in range(50):
        found = tagged(tag)
        for p in found:
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        try:
            while os.waitpid(-1, os.WNOHANG)[0] > 0:
                pass
        except ChildProcessError:
            pass
        if not found:
            return
        time.sleep(0.02)


# Pictures -----------------------------------------------------------------------------

class Image:
    """An RGB picture: w, h and 3 bytes a pixel, top row first."""

    def __init__(self, w, h, data):
        self.w, self.h, self.data = w, h, data

    def px(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.data[i:i + 3])

    def region(self, x, y, w, h):
        return b"".join(self.data[(yy * self.w + x) * 3:(yy * self.w + x + w) * 3]
                        for yy in range(y, y + h))

    def _spans(self, rects, skip):
        """(offset, length) of the byte runs within rects that skip leaves."""
        for x0, y0, w, h in rects or [(0, 0, self.w, self.h)]:
            for y in range(y0, y0 + h):
                cuts = sorted((max(sx, x0), min(sx + sw, x0 + w)) for sx, sy, sw, sh in skip
                              if sy <= y < sy + sh and sx < x0 + w and sx + sw > x0)
                x = x0
                for c0, c1 in cuts + [(x0 + w, x0 + w)]:
                    if c0 > x:
                        yield (y * self.w + x) * 3, (c0 - x) * 3
                    x = max(x, c1)

    def same(self, other, rects=None, skip=()):
        """True when both pictures have the same pixels in every rect of rects (all of
        the picture when None), leaving out the rectangles in skip."""
        if (self.w, self.h) != (other.w, other.h):
            return False
        if rects is None and not skip:
            return self.data == other.data
        return all(self.data[o:o + n] == other.data[o:o + n]
                   for o, n in self._spans(rects, skip))

    def differing(self, other, rects=None, skip=()):
        """How many pixels differ where same() looks."""
        if (self.w, self.h) != (other.w, other.h):
            return self.w * self.h
        n = 0
        for o, length in self._spans(rects, skip):
            a, b = self.data[o:o + length], other.data[o:o + length]
            if a != b:
                n += sum(a[i:i + 3] != b[i:i + 3] for i in range(0, length, 3))
        return n

    def mean_difference(self, other, rect=None):
        """The mean absolute difference of the colour channels of both pictures within
        rect (x, y, w, h; all of the picture when None), 0 to 255."""
        rect = rect or (0, 0, self.w, self.h)
        a, b = self.region(*rect), other.region(*rect)
        assert len(a) == len(b), "pictures of different sizes"
        return sum(map(abs, map(int.__sub__, a, b))) / len(a)

    def save(self, path):
        """Saves as PNG when ImageMagick is there, else as PPM; returns the path."""
        ppm = path.rsplit(".", 1)[0] + ".ppm"
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.w, self.h) + self.data)
        if path.endswith(".png") and shutil.which("convert"):
            subprocess.run(["convert", ppm, path], check=False)
            os.unlink(ppm)
            return path
        return ppm


def read_bmp(path):
    """Reads a 32-bit BMP (bottom-up or top-down) into an Image."""
    with open(path, "rb") as f:
        b = f.read()
    off = struct.unpack_from("<I", b, 10)[0]
    w, h = struct.unpack_from("<ii", b, 18)
    assert struct.unpack_from("<H", b, 28)[0] == 32, "expected a 32-bit BMP"
    top_down = h < 0
    h = abs(h)
    out = bytearray(w * h * 3)
    for row in range(h):
        src = off + (row if top_down else h - 1 - row) * w * 4
        line = b[src:src + w * 4]
        o = row * w * 3
        out[o:o + w * 3:3] = line[2::4]
        out[o + 1:o + w * 3:3] = line[1::4]
        out[o + 2:o + w * 3:3] = line[0::4]
    return Image(w, h, bytes(out))


def read_ppm(b):
    """Parses a binary PPM of 8-bit channels (ImageMagick's "ppm:-") into an Image."""
    fields, pos = [], 2
    while len(fields) < 3:
        while b[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not b[end:end + 1].isspace():
            end += 1
        fields.append(int(b[pos:end]))
        pos = end
    w, h, _ = fields
    return Image(w, h, b[pos + 1:pos + 1 + w * h * 3])


def enlarged(img, k):
    """img with each pixel made k x k pixels: what a renderer that scaled the 1x picture
    without drawing anew would show."""
    rows = []
    for y in range(img.h):
        row = img.data[y * img.w * 3:(y + 1) * img.w * 3]
        big = bytearray(len(row) * k)
        for i in range(k):
            for c in range(3):
                big[i * 3 + c::3 * k] = row[c::3]
        rows.append(bytes(big) * k)
    return Image(img.w * k, img.h * k, b"".join(rows))


_PICTURES = {}


def _drawn(key, what, make):
    """The picture that a program draws into a BMP, kept under key: make(d) gives its
    command line, its environment and the BMP's path for a scratch directory d."""
    if key not in _PICTURES:
        d = tempfile.mkdtemp(prefix="bkf-picture-")
        try:
            argv, env, out = make(d)
            r = subprocess.run(argv, env=env, capture_output=True, timeout=30)
            assert r.returncode == 0, what + ": " + r.stderr.decode(errors="replace")
            _PICTURES[key] = read_bmp(out)
        finally:
            shutil.rmtree(d, ignore_errors=True)
    return _PICTURES[key]


def picture(state, home, wrap=(), **fields):
    """The exact picture of a screen as the launcher draws it: state is a word of
    STATES; fields are msg, last_line, step_label, step, steps, progress, needs_disc,
    start_failed, check (a failed status query), logs (0: no logs line), game_log (why
    the game's log could not be written), rebuild and cancelled (str, bytes or numbers;
    bytes go through raw, invalid UTF-8 included); home gives the logs line. "setup" implies needs_disc=1. wrap is a command prefix for the
    render (a mount namespace without fonts, say)."""
    if state == "setup":
        fields.setdefault("needs_disc", 1)

    def make(d):
        env = {b"PATH": PATH.encode(), b"HOME": d.encode(), b"BKF_HOME": home.encode(),
               b"HR_STATE": b"%d" % STATES[state]}
        for k, v in fields.items():
            env[b"HR_" + k.upper().encode()] = v if isinstance(v, bytes) else str(v).encode()
        out = os.path.join(d, "screen.bmp")
        return list(wrap) + [RENDER, out], env, out
    return _drawn((state, home, tuple(wrap), tuple(sorted(fields.items()))), "bkf_render",
                  make)


def shot(word, scale=1):
    """The launcher's screenshot mode: the picture of the screen word (BKF_LAUNCHER_STATE:
    "ready", "update", ...) at scale (BKF_LAUNCHER_SCALE), as a window of scale times
    960x600 shows it."""
    def make(d):
        out = os.path.join(d, "shot.bmp")
        env = {"PATH": PATH, "HOME": d, "BKF_HOME": d, "BKF_LAUNCHER_SHOT": out,
               "BKF_LAUNCHER_STATE": word, "BKF_LAUNCHER_SCALE": str(scale)}
        return [LAUNCHER], env, out
    return _drawn(("shot", word, scale), "screenshot", make)


# The X server -------------------------------------------------------------------------

class Display:
    """A private Xvfb (or $BKF_XVFB) on a free display number; name is ":N", screen the
    Xvfb screen ("WxHxDEPTH") and width, height its size.

    Xvfb picks the number itself (-displayfd): the lowest whose socket it can bind, so
    it never lands on a running server's display, and a stale socket file or lock file
    does not stop it. It ends with SIGTERM, also when the process that started it dies,
    so that it removes its socket; SIGKILL only when SIGTERM did not end it in time."""

    def __init__(self, screen="1280x800x24"):
        self.screen = screen
        self.width, self.height = (int(n) for n in screen.split("x")[:2])

    def __enter__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            [os.environ.get("BKF_XVFB") or "Xvfb", "-displayfd", str(w), "-noreset",
             "-nolisten", "tcp", "-screen", "0", self.screen],
            pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=_die_with_parent(signal.SIGTERM))
        os.close(w)
        num = b""
        end = time.monotonic() + 30
        try:
            while not num.endswith(b"\n"):
                left = end - time.monotonic()
                if left <= 0 or not select.select([r], [], [], left)[0]:
                    raise AssertionError("Xvfb did not start")
                chunk = os.read(r, 16)
                if not chunk:
                    raise AssertionError("Xvfb ended at start")
                num += chunk
        except BaseException:
            self.__exit__()
            raise
        finally:
            os.close(r)
        self.number = int(num)
        self.name = ":%d" % self.number
        return self

    def __exit__(self, *exc):
        stop(self.proc)
        return False

    def run(self, args, timeout=20, env=None):
        """Runs an X client on this display, with env on top of DISPLAY and PATH; returns
        the finished process, or None when it did not end in time."""
        try:
            return subprocess.run(args, capture_output=True, timeout=timeout,
                                  env=dict({"DISPLAY": self.name, "PATH": PATH},
                                           **(env or {})))
        except subprocess.TimeoutExpired:
            return None

    def xdo(self, *args, check=True):
        r = self.run(["xdotool"] + [str(a) for a in args])
        if check and (r is None or r.returncode != 0):
            raise AssertionError("xdotool %s: %s" % (
                args, "no answer" if r is None else r.stderr.decode(errors="replace")))
        return r.stdout.decode() if r is not None else ""

    def grab(self, win):
        """The pixels of window win ("root" for the whole screen) as an Image, or None
        when it cannot be read (a window that went away meanwhile)."""
        r = self.run(["import", "-window", str(win), "-depth", "8", "ppm:-"], timeout=5)
        if r is None or r.returncode != 0 or not r.stdout.startswith(b"P6"):
            return None
        return read_ppm(r.stdout)

    def geometry(self, win):
        """(x, y, width, height) of window win on the screen, as xwininfo reports it, or
        None when it cannot be read."""
        r = self.run(["xwininfo", "-id", str(win)], timeout=5)
        if r is None or r.returncode != 0:
            return None
        got = {}
        for ln in r.stdout.decode().splitlines():
            k, _, v = ln.strip().partition(":")
            got[k] = v.strip()
        return tuple(int(got[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                           "Width", "Height"))


class Program:
    """A helper program on a display for a test's length (a window manager, a nested
    compositor): its environment is PATH, HOME (dir), DISPLAY and a tag of its own, then
    env on top (None takes a variable out); its output goes to <dir>/<name>.log. It ends
    with SIGTERM, also when the process that started it dies, and whatever carries its
    tag is killed after it."""

    def __init__(self, display, dir, args, env=None, name="program"):
        self.display = display
        self.tag = uuid.uuid4().hex
        self.env = {"PATH": PATH, "HOME": dir, "DISPLAY": display.name,
                    "BKF_TEST_TAG": self.tag}
        self.env.update(env or {})
        self.env = {k: v for k, v in self.env.items() if v is not None}
        self.args, self.name = list(args), name
        self.log = os.path.join(dir, name + ".log")
        self.proc = None

    def __enter__(self):
        with open(self.log, "wb") as out:
            self.proc = subprocess.Popen(self.args, env=self.env, stdout=out,
                                         stderr=subprocess.STDOUT, start_new_session=True,
                                         preexec_fn=_die_with_parent(signal.SIGTERM))
        return self

    def __exit__(self, *exc):
        stop(self.proc)
        kill_tagged(self.tag)
        return False

    def output(self):
        with open(self.log, "rb") as f:
            return f.read().decode(errors="replace")


def weston_there():
    """True when weston and its x11 backend are installed."""
    return shutil.which("weston") is not None and any(
        os.path.exists(os.path.join(d, "x11-backend.so"))
        for d in ("/usr/lib/x86_64-linux-gnu/libweston-10", "/usr/lib/libweston-10",
                  "/usr/lib64/libweston-10"))


class Weston(Program):
    """A weston nested in an X window of display: its x11 backend composited in software,
    w x h logical pixels at scale, no panel, no idle lock, no animations, a private
    runtime folder <dir>/run and its socket there; ready once it says so on a notify
    socket. Its pointer is moved out of the clients' way, and its window (win) has the X
    focus before any client comes, so that every key goes to weston, which gives it to
    the surface it activated. client_env() is a Wayland client's environment. With
    xwayland, weston runs an Xwayland too, whose display's name is then self.xwayland."""

    def __init__(self, display, dir, scale=1, w=1100, h=720, socket="wayland-bkf",
                 xwayland=False):
        self.run_dir, self.socket, self.height = os.path.join(dir, "run"), socket, h * scale
        self.notify = os.path.join(dir, "notify")
        self.ini = ini = os.path.join(dir, "weston.ini")
        super().__init__(display, dir, [
            "weston", "--backend=x11-backend.so", "--socket=" + socket, "--config=" + ini,
            "--width=%d" % w, "--height=%d" % h, "--scale=%d" % scale, "--use-pixman",
            "--modules=systemd-notify.so"] + ["--xwayland"] * xwayland,
            env={"XDG_RUNTIME_DIR": self.run_dir, "NOTIFY_SOCKET": self.notify},
            name="weston")
        self.win = None
        self.xwayland = xwayland

    def __enter__(self):
        with open(self.ini, "w") as f:
            f.write("[core]\nidle-time=0\n[shell]\npanel-position=none\nlocking=false\n"
                    "animation=none\n")
        os.mkdir(self.run_dir, 0o700)
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            notify.bind(self.notify)
            notify.settimeout(20)
            super().__enter__()
            try:
                while b"READY=1" not in notify.recv(4096):
                    pass
                self.win = re.search(r"window id (\d+)", self.output()).group(1)
                if self.xwayland:  # its socket comes after the ready note
                    self.xwayland = wait_for(lambda: (lambda m: m and m.group(1))(re.search(
                        r"xserver listening on display (:\d+)", self.output())), 10, 0.05,
                        "weston's Xwayland")
                self.display.xdo("mousemove", "--window", self.win, 1, self.height - 2)
                self.display.xdo("windowfocus", "--sync", self.win)
            except (OSError, AttributeError, AssertionError):
                self.__exit__()
                raise AssertionError("weston did not become ready:\n" + self.output())
        finally:
            notify.close()
        return self

    def client_env(self, display=None, **env):
        """The environment of a Wayland client of this weston, to put on top of its own;
        the X display stays only when display is the X server's name. The renderer is
        the client's own choice."""
        e = {"WAYLAND_DISPLAY": self.socket, "XDG_RUNTIME_DIR": self.run_dir,
             "DISPLAY": display, "SDL_VIDEODRIVER": "wayland", "SDL_RENDER_DRIVER": None}
        e.update(env)
        return e


# The launcher -------------------------------------------------------------------------

class Launcher:
    """The real launcher in a real window on display. Its environment is PATH, HOME
    (dir), DISPLAY, the software renderer, BKF_HOME=home, BKF_PYTHON and the tag, then
    env on top (a value of None takes a variable out). Its output goes to
    <dir>/<name>.log, the pictures of a screen it never showed beside it. prefix is a
    command that ends by exec'ing its arguments, so that the process stays the
    launcher's (valgrind, unshare, setpriv). It runs in dir, from $BKF_LAUNCHER or from
    program."""

    def __init__(self, display, dir, home, env=None, args=(), prefix=(), name="launcher",
                 program=None):
        self.display, self.dir, self.home, self.name = display, dir, home, name
        self.tag = uuid.uuid4().hex
        self.env = {
            "PATH": PATH,
            "HOME": dir,
            "DISPLAY": display.name,
            "SDL_RENDER_DRIVER": "software",
            "SDL_AUDIODRIVER": "dummy",
            "BKF_HOME": home,
            "BKF_PYTHON": PYTHON,
            "BKF_TEST_TAG": self.tag,
        }
        self.env.update(env or {})
        self.env = {k: v for k, v in self.env.items() if v is not None}
        self.command = list(prefix) + [program or LAUNCHER] + list(args)
        self.log = os.path.join(dir, name + ".log")
        self.proc = None
        self.win = None

    def __enter__(self):
        with open(self.log, "wb") as out:
            self.proc = subprocess.Popen(self.command, env=self.env, stdout=out,
                                         stderr=subprocess.STDOUT, cwd=self.dir,
                                         preexec_fn=_die_with_parent(signal.SIGKILL))
        return self

    def __exit__(self, *exc):
        kill_tagged(self.tag)
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
        if self.proc is not None:
            self.proc.wait()
        return False

    def output(self):
        """What the launcher wrote on its standard output and error so far."""
        with open(self.log, "rb") as f:
            return f.read().decode(errors="replace")

    @property
    def pid(self):
        """The launcher's own process id: proc's, or, under a prefix that runs it as a
        child of its own (script, for a terminal), that of the first process below proc
        that runs LAUNCHER (proc's again while there is none: valgrind's own)."""
        def runs_launcher(pid):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    return f.read().split(b"\0")[0] == os.fsencode(LAUNCHER)
            except OSError:
                return False
        todo = [self.proc.pid]
        while todo:
            pid = todo.pop(0)
            if runs_launcher(pid):
                return pid
            todo += [c for c, _ in children(pid)]
        return self.proc.pid

    def find_window(self):
        """The id of this launcher's visible window, or None: of its own process, as
        two launchers may share a display."""
        r = self.display.xdo("search", "--all", "--onlyvisible", "--pid", self.pid,
                             "--name", "^Brackenfold$", check=False).split()
        self.win = r[0] if r else None
        return self.win

    def window(self, timeout=20):
        """Waits until the window is up; returns its id."""
        return wait_for(self.find_window, timeout, what="the launcher's window")

    def grab(self, size=(960, 600)):
        """The window's pixels, or None while it is not of size (w, h; any when None).
        The window is looked up for every picture: SDL may replace its first window
        while it sets up the renderer (slowly under valgrind), and the window is hidden
        while the game runs."""
        win = self.find_window()
        img = self.display.grab(win) if win else None
        return img if img is not None and size in (None, (img.w, img.h)) else None

    def shows(self, expected, rects=None, skip=(), name="screen", timeout=20):
        """Waits until the window, at the size of expected, shows expected in every rect
        of rects (all of it when None), leaving out the rectangles in skip; returns the
        picture. When it never does, the last picture and the expected one are saved
        beside the log."""
        last = [None]

        def ok():
            img = self.grab((expected.w, expected.h))
            if img is not None:
                last[0] = img
            return img if img is not None and img.same(expected, rects, skip) else None
        try:
            return wait_for(ok, timeout, 0.05, "the " + name)
        except AssertionError:
            stem = os.path.join(self.dir, "%s-%s" % (self.name, name.replace(" ", "_")))
            want = expected.save(stem + "-want.png")
            if last[0] is None:
                raise AssertionError("the window never showed the %s (no picture of it "
                                     "could be taken); wanted %s" % (name, want))
            got = last[0].save(stem + "-got.png")
            raise AssertionError("the window never showed the %s: %d pixels differ; got "
                                 "%s, wanted %s" % (name, last[0].differing(expected, rects,
                                                                            skip), got, want))

    def focus(self):
        self.display.xdo("windowfocus", "--sync", self.window())

    def key(self, *names):
        """Focuses the window and types each key (xdotool names: Return, shift+Tab)."""
        self.focus()
        for n in names:
            self.display.xdo("key", n)

    def hold_key(self, name, seconds=1.5):
        """Holds a key down for a while, so that it repeats."""
        self.focus()
        self.display.xdo("keydown", name)
        time.sleep(seconds)
        self.display.xdo("keyup", name)

    def move(self, x, y):
        """Moves the pointer to x, y in the window in two motions, as a hand moves it:
        the first motion after the window appeared or changed only tells the launcher
        where the pointer lies."""
        win = self.window()
        self.display.xdo("mousemove", "--window", win, max(x - 1, 0), y)
        self.display.xdo("mousemove", "--window", win, x, y)

    def click(self, x, y, button=1):
        self.move(x, y)
        self.display.xdo("click", button)

    def terminate(self):
        """SIGTERM, which the launcher takes for a close: what closing the window does."""
        self.proc.send_signal(signal.SIGTERM)

    def kill(self):
        self.proc.kill()

    def wait(self, timeout=30):
        """The launcher's exit status, once it has ended."""
        return self.proc.wait(timeout)
