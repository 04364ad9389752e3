"""The test case of the window and hostile tests: a private X server, a directory and
fakes per test, launch() to start the launcher on them, and the looks at its window
and its children that the tests share.

Each test gets its own display (of the screen its class names), directory (the fake
installer's share, its record file, the data directory, the launcher's output), so
that the tests run side by side (ctest -j2). Whatever a test started is ended when it
ends, also on failure. The directory is removed after a pass and kept after a failure,
with the launcher's output and the pictures of a screen that never came; the failure
report names it. BKF_SHOTS=<dir> keeps a picture of every screen the tests wait for,
for a person to look at.
"""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from fakes import UPDATE, Fakes
from harness import (CLOCK, FACE, GOLD, RIGHT, RIGHT_EDGE, RING, TRACK, WORKING_STILL,
                     Launcher, children, picture, ring_runs, wait_for)


def _term_as_exit(sig, frame):
    raise SystemExit(128 + sig)


def in_namespace(script):
    """A command prefix that runs the launcher in a private mount namespace, after the
    sh script, which takes the test's paths from the environment ("$FAKE_RO")."""
    return ["unshare", "-m", "sh", "-c", script + ' && exec "$@"', "sh"]


class Case(unittest.TestCase):
    """One display, directory and set of fakes per test; self.launch() starts the
    launcher on them and keeps it as self.la, self.start() a helper program on the
    display. A class that needs another screen size says so in xvfb_screen."""

    xvfb_screen = "1280x800x24"  # WxHxDEPTH

    @classmethod
    def setUpClass(cls):
        for name, path in (("BKF_LAUNCHER", harness.LAUNCHER), ("BKF_RENDER", harness.RENDER)):
            if not os.access(path, os.X_OK):
                raise RuntimeError("%s must name the program (%r)" % (name, path))
        # A runner stopped with SIGTERM still runs the cleanups.
        signal.signal(signal.SIGTERM, _term_as_exit)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bkf-win-")
        self.home = os.path.join(self.dir, "data")
        self.fake = Fakes(self.dir)
        self.launchers = []
        self.display = self.enterContext(harness.Display(self.xvfb_screen))

    def run(self, result=None):
        result = self.defaultTestResult() if result is None else result
        bad = len(result.failures) + len(result.errors)
        super().run(result)
        d = getattr(self, "dir", None)
        if d is None:
            return result
        if len(result.failures) + len(result.errors) == bad:
            shutil.rmtree(d, ignore_errors=True)
        else:
            for la in getattr(self, "launchers", []):
                if os.path.exists(la.log):
                    sys.stderr.write("%s's output:\n%s\n" % (la.name, la.output()))
            sys.stderr.write("kept %s\n" % d)
        return result

    def launch(self, answer=UPDATE, build="", status="", status_exit=0, game=None,
               env=None, args=(), home=None, prefix=(), name="launcher", pgroup=True,
               program=None):
        """Writes the fake installer (Fakes.installer's arguments) and, when game is a
        dict of Fakes.game's arguments, the fake game; starts the launcher (or program)
        on them with env on top of its environment (None takes a variable out). Returns
        it."""
        if home is not None:
            self.home = home
        self.fake.installer(answer, build, status, status_exit, pgroup)
        if game is not None:
            self.fake.game(self.home, **game)
        e = {"BKF_SHARE": self.fake.share}
        e.update(env or {})
        self.la = self.enterContext(Launcher(self.display, self.dir, self.home, env=e,
                                             args=args, prefix=prefix, name=name,
                                             program=program))
        self.launchers.append(self.la)
        return self.la

    def start(self, args, env=None, name="program"):
        """Starts a helper program on the display (harness.Program) for the test's
        length; returns it."""
        return self.enterContext(harness.Program(self.display, self.dir, args, env, name))

    def weston(self, scale=1, w=1100, h=720, xwayland=False):
        """Starts a weston nested in the display (harness.Weston, on the class's SOCKET)
        for the test's length, with an Xwayland when asked (its display's name then in
        self.xwayland); keeps its runtime folder as self.run_dir and its X window as
        self.output_win, and returns that window."""
        self.wl = self.enterContext(harness.Weston(self.display, self.dir, scale, w, h,
                                                   getattr(self, "SOCKET", "wayland-bkf"),
                                                   xwayland))
        self.run_dir, self.output_win = self.wl.run_dir, self.wl.win
        self.xwayland = self.wl.xwayland
        return self.output_win

    def forget_tmp_locks(self):
        """Removes, after the test, the claim's locks that the test's launchers make in
        the private folder under /tmp, as they do when the data folder cannot hold one,
        and the folder when the test made it."""
        folder = "/tmp/brackenfold-%d" % os.geteuid()
        pattern = os.path.join(folder, "*.lock")
        before, had = set(glob.glob(pattern)), os.path.isdir(folder)

        def forget():
            for p in set(glob.glob(pattern)) - before:
                os.remove(p)
            if not had:
                try:
                    os.rmdir(folder)
                except OSError:
                    pass  # another test's locks are in it
        self.addCleanup(forget)

    def ends(self, timeout=30):
        """The launcher's exit status, once it has ended."""
        return self.la.wait(timeout)

    def quits(self):
        """Escape on a screen where it quits: the launcher ends with status 0."""
        self.la.key("Escape")
        self.assertEqual(self.ends(), 0)

    def log(self, name="install.log", home=None):
        with open(os.path.join(home or self.home, "logs", name), "rb") as f:
            return f.read()

    # Screens -----------------------------------------------------------------------

    def screen(self, state, rects=None, skip=(), name=None, timeout=20, la=None, **fields):
        """Waits until the window shows the picture of state with fields (see
        harness.picture) and the logs line of self.home; returns what it showed."""
        la = la or self.la
        name = name or state + " screen"
        img = la.shows(picture(state, self.home, **fields), rects, skip, name, timeout)
        keep = os.environ.get("BKF_SHOTS")
        if keep:
            os.makedirs(keep, exist_ok=True)
            img.save(os.path.join(keep, "%s-%s.png" % (self.id().rsplit(".", 1)[-1],
                                                       name.replace(" ", "_"))))
        return img

    def working(self, needs_disc=0, **fields):
        """Waits for the working screen's still parts: the title of a setup or an
        update, the step line and the last line of fields, the hint and "Cancel"."""
        return self.screen("working", WORKING_STILL, needs_disc=needs_disc, **fields)

    def update_then_build(self):
        """Waits for the update screen and presses Return on its "Build"."""
        self.screen("update")
        self.la.key("Return")

    def try_again_stays(self, msg, **fields):
        """Return on the failure screen of msg ("Try Again") changes nothing: half a
        second later the same screen stands."""
        self.la.key("Return")
        time.sleep(0.5)
        self.screen("failed", msg=msg, name="failure screen after Try Again", **fields)

    def repaints(self, timeout=10):
        """The working screen's clock moves on: the window is being repainted."""
        first = wait_for(self.la.grab, timeout, what="a picture of the window")
        wait_for(lambda: (lambda img: img is not None and not first.same(img, [CLOCK]))(
            self.la.grab()), timeout, 0.1, "the clock to move")

    def hidden(self):
        """True while the launcher shows no window (the game runs)."""
        return self.la.find_window() is None

    def fill_end(self, img):
        """The x just past the gold fill of the progress track (48 when empty)."""
        x, y = TRACK[0], TRACK[1] + TRACK[3] // 2
        while x < 960 and img.px(x, y) == GOLD:
            x += 1
        return x

    def is_focused(self, img, side):
        """True when exactly one button carries the ring and a light face, and it is
        the one on side: "right" (at the right edge) or "left"."""
        runs = ring_runs(img) if img is not None else []
        if len(runs) != 1:
            return False
        x0, x1 = runs[0]
        inside = RIGHT[1] + 3  # a row of the face, clear of its label
        if img.px(x0 + RING + 3, inside) != FACE or img.px(x1 - RING - 3, inside) != FACE:
            return False
        return (x1 == RIGHT_EDGE + RING) == (side == "right")

    def focused(self, side, timeout=10):
        """Waits until the button on side is the focused one; returns the picture."""
        def ok():
            img = self.la.grab()
            return img if self.is_focused(img, side) else None
        return wait_for(ok, timeout, 0.05, "the %s button to be focused" % side)

    def stays(self, cond, seconds=0.5, what="condition"):
        """Asserts that cond() holds on every look for the given time: for what must
        not happen after an input that has no visible effect of its own."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.assertTrue(cond(), what)
            time.sleep(0.05)

    # Mounts ------------------------------------------------------------------------

    def private_mounts(self):
        """Skips the test unless it may mount in a mount namespace of its own (root
        may; in_namespace() then works)."""
        try:
            ok = subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs none /mnt"],
                                capture_output=True, timeout=10).returncode == 0
        except (OSError, subprocess.SubprocessError):
            ok = False
        if not ok:
            self.skipTest("no mount namespace of its own here: mounting needs root")

    def mounted_tmpfs(self, path, size, options=""):
        """Mounts a tmpfs of size at path for the test (with more mount options, such as
        ",ro"), or skips it."""
        os.makedirs(path, exist_ok=True)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s%s" % (size, options),
                            "tmpfs", path], capture_output=True)
        if r.returncode != 0:
            why = (r.stderr.decode(errors="replace").strip().splitlines() or ["refused"])[0]
            self.skipTest("a tmpfs is needed, and mounting needs root (%s)" % why)
        self.addCleanup(subprocess.run, ["umount", "-l", path], capture_output=True)

    # Children ----------------------------------------------------------------------

    def no_zombies(self, pid=None):
        pid = pid or self.la.proc.pid
        self.assertEqual([c for c in children(pid) if c[1] == "Z"], [],
                         "zombie children of the launcher")

    def no_children(self, pid=None, timeout=5):
        pid = pid or self.la.proc.pid
        wait_for(lambda: not children(pid), timeout, 0.05, "the launcher to have no child")
