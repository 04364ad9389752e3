"""The launcher in the desktop session, over private buses: a dbus-daemon for the
session and a second one standing in for the system bus, with python3-dbusmock's logind
and notification daemon and mock objects for the portal. The sleep lock is held while a
build runs and only then, from logind or (in a sandbox, or where logind refuses or
never answers) from the portal; a build that ends while the window lacks the focus is
told by one notification and the window's urgency, and a click on it brings the window
forward; the dock gets the build's progress at a bounded rate, hidden at the end; a bus
that accepts and never answers, none at all, or one that goes away during a build
changes nothing but one line each.

dbusmock runs on Debian's own Python (/usr/bin/python3), which has dbus-python; the
tests talk to the buses through dbus-send and dbus-monitor."""

import os
import re
import shutil
import socket
import subprocess
import threading
import time
import unittest

from case import Case
from fakes import _PRELUDE, READY, UPDATE
from harness import PYTHON, RIGHT, PATH, stop, wait_for, write_program

DBUS_PY = "/usr/bin/python3"
MISSING = [p for p in ("dbus-daemon", "dbus-send", "dbus-monitor", "xprop", "openbox")
           if not shutil.which(p, path=PATH)]
try:
    subprocess.run([DBUS_PY, "-c", "import dbusmock"], check=True, capture_output=True)
except (OSError, subprocess.CalledProcessError):
    MISSING.append("python3-dbusmock")

PORTAL = ("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
# The portal's Inhibit answers with its main object, which also takes the request's
# Close, so that the mock's log shows both.
REQUEST = PORTAL[1]

# A build that says its first step and then waits for the test: release("end-N") lets
# run N end, with status 1 for the runs in FAILS.
HELD = """
on_term(0)
out(b"@step 1 2 Working\\n")
out(b"@progress 0.25\\n")
hold("end-%d" % RUN)
if RUN in FAILS:
    out(b"@error The disc <image> & patch did not download.\\n")
    sys.exit(1)
"""


def held(fails=()):
    return "FAILS = %r\n" % (tuple(fails),) + HELD


class Bus:
    """A private dbus-daemon (a session bus's configuration), its address in address;
    mocks on it and calls to it. Everything it started ends with the test."""

    def __init__(self, case, name):
        self.case, self.name = case, name
        self.procs = []
        d = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        self.procs.append(d)
        case.addCleanup(self.close)
        self.address = d.stdout.readline().decode().strip()
        if not self.address:
            raise AssertionError("dbus-daemon gave no address")

    def close(self):
        for p in reversed(self.procs):
            stop(p, 5)

    def drop_mocks(self):
        """Ends every mock on this bus, the daemon stays."""
        for p in self.procs[1:]:
            stop(p, 5)
        del self.procs[1:]

    def env(self):
        var = "DBUS_SYSTEM_BUS_ADDRESS" if self.name == "system" else "DBUS_SESSION_BUS_ADDRESS"
        return {var: self.address}

    def send(self, *args, check=True):
        """dbus-send with args; a method call's reply as dbus-send prints it."""
        reply = [] if "--type=signal" in args else ["--print-reply"]
        r = subprocess.run(["dbus-send", "--bus=" + self.address] + reply +
                           [str(a) for a in args], capture_output=True, timeout=10)
        if check and r.returncode != 0:
            raise AssertionError("dbus-send %s: %s" % (args, r.stderr.decode()))
        return r.stdout.decode()

    def owned(self, name):
        return "true" in self.send("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.NameHasOwner", "string:" + name)

    def mock(self, *args, name):
        """Starts python3 -m dbusmock with args on this bus and waits for its name;
        returns the path of its log of method calls."""
        log = os.path.join(self.case.dir, "%s-%d.log" % (name, len(self.procs)))
        flag = ["--system"] if self.name == "system" else ["--session"]
        env = dict(os.environ, **self.env())
        p = subprocess.Popen([DBUS_PY, "-m", "dbusmock"] + flag + ["-l", log] + list(args),
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        self.procs.append(p)
        wait_for(lambda: self.owned(name), 20, 0.05, "the mock " + name)
        return log

    def add_method(self, dest, path, iface, method, in_sig, out_sig, code):
        self.send("--dest=" + dest, path, "org.freedesktop.DBus.Mock.AddMethod",
                  "string:" + iface, "string:" + method, "string:" + in_sig,
                  "string:" + out_sig, "string:" + code)

    def monitor(self, rule):
        """dbus-monitor on this bus with rule; returns the path of its output."""
        out = os.path.join(self.case.dir, "monitor-%d.txt" % len(self.procs))
        with open(out, "wb") as f:
            p = subprocess.Popen(["dbus-monitor", "--address", self.address, rule],
                                 stdout=f, stderr=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(p)
        wait_for(lambda: os.path.getsize(out) > 0, 10, 0.05, "dbus-monitor to start")
        return out


def calls(log, method):
    """The lines of a dbusmock log for calls of method."""
    try:
        with open(log) as f:
            return [ln for ln in f if re.match(r"^\S+ %s( |$)" % method, ln)]
    except FileNotFoundError:
        return []


class SessionCase(Case):
    """The buses of a test: self.session and self.system, each a private daemon."""

    def setUp(self):
        if MISSING:
            self.skipTest("not installed: " + ", ".join(MISSING))
        super().setUp()
        self.session = Bus(self, "session")
        self.system = Bus(self, "system")

    def launch_on_buses(self, build, env=None):
        e = dict(self.session.env(), **self.system.env())
        e["BKF_LIMITS"] = "bus=1"
        e.update(env or {})
        return self.launch(UPDATE, build, env=e)

    def logind(self):
        self.logind_log = self.system.mock("--template", "logind", name="org.freedesktop.login1")

    def inhibitors(self):
        """Logind's inhibitors that the launcher holds, as (what, who, why, mode)."""
        out = self.system.send("--dest=org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager.ListInhibitors")
        strings = re.findall(r'string "([^"]*)"', out)
        return [tuple(strings[i:i + 4]) for i in range(0, len(strings), 4)]

    def portal(self):
        self.portal_log = self.session.mock(PORTAL[0], PORTAL[1],
                                            "org.freedesktop.portal.Inhibit", name=PORTAL[0])
        self.session.add_method(PORTAL[0], PORTAL[1], "org.freedesktop.portal.Inhibit",
                                "Inhibit", "sua{sv}", "o", "ret = %r" % REQUEST)
        self.session.add_method(PORTAL[0], PORTAL[1], "org.freedesktop.portal.Request",
                                "Close", "", "", "")

    def click_build(self):
        """Presses "Build" on the update screen by a click."""
        self.screen("update")
        x, y, w, h = RIGHT
        self.la.click(x + w // 2, y + h // 2)

    def unfocus(self):
        """The keyboard focus goes to the root window, away from the launcher's."""
        root = re.search(r"Window id: (0x[0-9a-f]+)",
                         self.display.run(["xwininfo", "-root"]).stdout.decode()).group(1)
        self.display.xdo("windowfocus", root)

    def lines(self, text):
        return [ln for ln in self.la.output().splitlines() if text in ln]


class SessionSleep(SessionCase):

    def test_held_while_a_build_runs_and_let_go_at_each_end(self):
        """Logind's sleep lock comes with the build, and goes when it fails, is
        cancelled, succeeds, and when the launcher is closed during one; never held
        on a screen between builds."""
        self.logind()
        self.launch_on_buses(held(fails=(1,)))
        self.screen("update")
        self.assertEqual(self.inhibitors(), [])
        want = [("sleep", "Brackenfold", "Building Brackenfold", "block")]

        def build(run, press):
            press()
            self.fake.wait_record("build", run)
            wait_for(lambda: self.inhibitors() == want, 10, 0.05, "the lock of run %d" % run)

        def gone(what):
            wait_for(lambda: self.inhibitors() == [], 10, 0.05, "the lock to go " + what)

        build(1, lambda: self.la.key("Return"))
        self.fake.release("end-1")
        self.screen("failed", msg="The disc <image> & patch did not download.")
        gone("after a failure")
        build(2, lambda: self.la.key("Return"))  # Try Again
        self.la.key("Escape")
        self.screen("update", name="update screen after a cancel")
        gone("after a cancel")
        build(3, lambda: self.la.key("Return"))
        self.fake.release("end-3")
        self.screen("ready")
        gone("after success")
        self.quits()

        self.launch_on_buses(held(), env={"BKF_NOTIFY": "0"})
        self.screen("update")
        build(4, lambda: self.la.key("Return"))
        self.la.terminate()
        self.assertEqual(self.ends(), 0)
        gone("when the launcher is closed")
        self.assertEqual(len(calls(self.logind_log, "Inhibit")), 4)

    def test_the_screen_may_blank(self):
        """The launcher never holds the screensaver off (SDL would ask the desktop's
        org.freedesktop.ScreenSaver), during a build neither; a player who sets
        SDL_VIDEO_ALLOW_SCREENSAVER=0 still gets SDL's hold."""
        name = "org.freedesktop.ScreenSaver"
        log = self.session.mock(name, "/org/freedesktop/ScreenSaver", name, name=name)
        self.session.add_method(name, "/org/freedesktop/ScreenSaver", name, "Inhibit", "ss",
                                "u", "ret = 7")
        self.session.add_method(name, "/org/freedesktop/ScreenSaver", name, "UnInhibit", "u",
                                "", "")
        self.launch_on_buses(held())
        self.screen("update")
        self.la.key("Return")
        self.fake.wait_record("build")
        self.working(step=1, steps=2, step_label="Working")
        self.fake.release("end-1")
        self.screen("ready")
        self.quits()
        self.assertEqual(calls(log, "Inhibit"), [])

        self.launch_on_buses(held(), env={"SDL_VIDEO_ALLOW_SCREENSAVER": "0"})
        self.screen("update")
        wait_for(lambda: calls(log, "Inhibit"), 10, 0.05, "SDL's own hold, asked for")
        self.quits()

    def test_none_when_turned_off(self):
        """BKF_INHIBIT=0: a build runs and ends without a lock."""
        self.logind()
        self.launch_on_buses(held(), env={"BKF_INHIBIT": "0"})
        self.screen("update")
        self.la.key("Return")
        self.fake.wait_record("build")
        self.working(step=1, steps=2, step_label="Working")
        self.stays(lambda: self.inhibitors() == [], 1.0, "a lock was taken")
        self.fake.release("end-1")
        self.screen("ready")
        self.quits()
        self.assertEqual(calls(self.logind_log, "Inhibit"), [])

    def test_buses_that_go_away_during_a_build(self):
        """Both buses end while a build runs: the build goes on to its end as without
        them, the window answers, and each loss is said once."""
        self.logind()
        self.launch_on_buses(held())
        self.screen("update")
        self.la.key("Return")
        self.fake.wait_record("build")
        wait_for(lambda: self.inhibitors() != [], 10, 0.05, "the sleep lock")
        self.session.close()
        self.system.close()
        self.working(step=1, steps=2, step_label="Working")
        self.fake.release("end-1")
        self.screen("ready")
        self.quits()
        for bus in ("session", "system"):
            self.assertEqual(len(self.lines("the %s bus closed the connection" % bus)), 1,
                             self.la.output())

    def test_portal_in_a_sandbox_and_where_logind_will_not(self):
        """The portal's Inhibit (suspend, the reason) and its request's Close at the
        end: in a sandbox (logind not asked), where logind is absent, refuses, or never
        answers; each of logind's faults said once."""
        info = os.path.join(self.dir, "flatpak-info")
        with open(info, "w") as f:
            f.write("[Application]\nname=io.brackenfold.Launcher\n")
        cases = [
            ("sandbox", {"BKF_TEST_FLATPAK_INFO": info}, "logind"),
            ("logind absent", {}, None),
            ("logind refuses", {}, "raise dbus.exceptions.DBusException('no', "
                                   "name='org.freedesktop.DBus.Error.AccessDenied')"),
            ("logind never answers", {}, "time.sleep(30)"),
        ]
        self.portal()
        for n, (name, env, logind) in enumerate(cases, 1):
            with self.subTest(name):
                self.system.drop_mocks()
                log = None
                if logind == "logind":
                    self.logind()
                    log = self.logind_log
                elif logind:
                    log = self.system.mock("org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager",
                                           name="org.freedesktop.login1")
                    self.system.add_method("org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit",
                                           "ssss", "h", "import time\n" + logind)
                self.launch_on_buses(held(), env=env)
                self.screen("update")
                self.la.key("Return")
                self.fake.wait_record("build", n)
                got = wait_for(lambda: calls(self.portal_log, "Inhibit")[n - 1:], 10, 0.05,
                               "the portal's Inhibit")
                self.assertIn('"" 4 {"reason": "Building Brackenfold"}', got[0])
                self.assertEqual(len(calls(self.portal_log, "Close")), n - 1)
                self.fake.release("end-%d" % n)
                self.screen("ready")
                wait_for(lambda: len(calls(self.portal_log, "Close")) == n, 10, 0.05,
                         "the portal's request to be closed")
                self.quits()
                if name == "sandbox":
                    self.assertEqual(calls(log, "Inhibit"), [], "logind asked in a sandbox")
                    self.assertEqual(self.lines("login1"), [])
                else:
                    self.assertEqual(len(self.lines("org.freedesktop.login1.Manager.Inhibit")), 1,
                                     self.la.output())


class SessionNotice(SessionCase):

    def setUp(self):
        super().setUp()
        self.notes = self.session.mock("--template", "notification_daemon",
                                       name="org.freedesktop.Notifications")

    def urgent(self):
        r = self.display.run(["xprop", "-id", self.la.window(), "WM_HINTS"])
        return r is not None and "urgency" in r.stdout.decode().lower()

    def active(self):
        return self.display.xdo("getactivewindow", check=False).strip()

    def test_an_unseen_end_is_told_and_a_click_brings_the_window(self):
        """A failure and a success that end while the window lacks the focus, under
        another window: one notification each (the name, the icon, the desktop entry,
        the default action; the failure's first line as the body, its markup escaped)
        and the window's urgency; the notification's default action brings the launcher
        forward, which ends the urgency and withdraws the notification."""
        # Another window, mapped before the window manager comes, which takes it over.
        self.start(["xmessage", "-geometry", "150x60+0+730", "elsewhere"], name="xmessage")
        xm = wait_for(lambda: self.display.xdo("search", "--onlyvisible", "--classname",
                                               "^xmessage$", check=False).split(), 20, 0.05,
                      "xmessage's window")[0]
        self.start(["openbox"], name="openbox")
        wait_for(lambda: b"window id" in self.display.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout, 20, 0.05, "openbox")
        self.launch_on_buses(held(fails=(1,)))
        self.screen("update")
        cases = [
            (1, "failed", "The Brackenfold build failed",
             "The disc &lt;image&gt; &amp; patch did not download."),
            (2, "ready", "Brackenfold is ready to play",
             "The game is built. Press Play to start it."),
        ]
        for run, screen, summary, body in cases:
            with self.subTest(screen):
                self.la.key("Return")
                self.fake.wait_record("build", run)
                self.assertFalse(self.urgent())
                self.display.xdo("windowactivate", "--sync", xm)
                wait_for(lambda: self.active() == xm, 10, 0.05, "xmessage to be active")
                self.fake.release("end-%d" % run)
                if screen == "failed":
                    self.screen("failed", msg="The disc <image> & patch did not download.")
                else:
                    self.screen("ready")
                got = wait_for(lambda: calls(self.notes, "Notify")[run - 1:], 10, 0.05,
                               "the notification")
                self.assertEqual(got[0].split(" ", 2)[2].strip(),
                                 '"Brackenfold" 0 "io.brackenfold.Launcher" "%s" "%s" '
                                 '["default", "Show"] {"desktop-entry": '
                                 '"io.brackenfold.Launcher"} -1' % (summary, body))
                wait_for(self.urgent, 10, 0.05, "the window's urgency hint")
                self.session.send("--type=signal", "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications.ActionInvoked",
                                  "uint32:%d" % run, "string:default")
                wait_for(lambda: self.active() == self.la.window(), 10, 0.05,
                         "the launcher's window to come forward")
                wait_for(lambda: not self.urgent(), 10, 0.05, "the urgency to end")
                # Back at the window, the player needs the notification no more.
                closed = wait_for(lambda: calls(self.notes, "CloseNotification")[run - 1:], 10,
                                  0.05, "the notification to be withdrawn")
                self.assertTrue(closed[0].rstrip().endswith(" %d" % run), closed)
        self.quits()
        self.assertEqual(len(calls(self.notes, "Notify")), 2)

    def test_nothing_with_the_focus_after_a_cancel_or_turned_off(self):
        """No notification and no urgency: a build that ends while the window has the
        focus, one that is cancelled unseen, and one that ends unseen with
        BKF_NOTIFY=0 (which leaves the sleep lock)."""
        self.logind()
        self.launch_on_buses(held())
        self.screen("update")
        self.la.key("Return")
        self.fake.wait_record("build", 1)
        self.fake.release("end-1")
        self.screen("ready")
        self.quits()

        self.launch_on_buses(held())
        self.click_build()
        self.fake.wait_record("build", 2)
        self.unfocus()
        self.la.click(RIGHT[0] + RIGHT[2] // 2, RIGHT[1] + RIGHT[3] // 2)  # Cancel
        self.screen("update", name="update screen after a cancel")
        self.la.terminate()
        self.assertEqual(self.ends(), 0)

        self.launch_on_buses(held(), env={"BKF_NOTIFY": "0"})
        self.click_build()
        self.fake.wait_record("build", 3)
        self.unfocus()
        wait_for(lambda: self.inhibitors() != [], 10, 0.05, "the sleep lock")
        self.fake.release("end-3")
        self.screen("ready")
        self.stays(lambda: not self.urgent(), 1.0, "the window asked for attention")
        self.la.terminate()
        self.assertEqual(self.ends(), 0)
        self.assertEqual(calls(self.notes, "Notify"), [])


    def test_a_message_that_is_not_utf8(self):
        """An installer's failure message with bytes that are no UTF-8 (which libdbus
        would end the launcher for) reaches the notification as valid text."""
        bad = """
hold("end-1")
out(b"@error bad \\xff\\xc3 byte <x>\\n")
sys.exit(1)
"""
        self.launch_on_buses(bad)
        self.click_build()
        self.fake.wait_record("build")
        self.unfocus()
        self.fake.release("end-1")
        got = wait_for(lambda: calls(self.notes, "Notify"), 10, 0.05, "the notification")
        self.assertIn('"The Brackenfold build failed" "bad \ufffd\ufffd byte &lt;x&gt;"', got[0])
        self.assertIsNone(self.la.proc.poll())
        self.la.terminate()
        self.assertEqual(self.ends(), 0)

    def test_in_the_players_language(self):
        """The sleep lock's reason and the notification speak the player's language."""
        self.logind()
        self.launch_on_buses(held(), env={"LANG": "de_DE.UTF-8"})
        self.focused("right")  # "Neu erstellen", the German update screen's button
        x, y, w, h = RIGHT
        self.la.click(x + w // 2, y + h // 2)
        self.fake.wait_record("build")
        self.unfocus()
        wait_for(lambda: self.inhibitors() == [("sleep", "Brackenfold",
                                                "Brackenfold wird erstellt", "block")],
                 10, 0.05, "the lock, in German")
        self.fake.release("end-1")
        got = wait_for(lambda: calls(self.notes, "Notify"), 10, 0.05, "the notification")
        self.assertIn('"Brackenfold ist spielbereit" "Das Spiel ist erstellt. Drücke '
                      '„Spielen“, um es zu starten." ["default", "Anzeigen"]', got[0])
        self.la.terminate()
        self.assertEqual(self.ends(), 0)


class SessionDock(SessionCase):

    def signals(self, out):
        """The Update signals dbus-monitor saw: (time, uri, progress, visible)."""
        with open(out) as f:
            text = f.read()
        got = []
        for chunk in text.split("signal time=")[1:]:
            if "member=Update" not in chunk:
                continue
            t = float(chunk.split()[0])
            uri = re.search(r'string "(application://[^"]*)"', chunk).group(1)
            prog = float(re.search(r'"progress"\s+variant\s+double (\S+)', chunk).group(1))
            vis = re.search(r'"progress-visible"\s+variant\s+boolean (\w+)', chunk).group(1)
            got.append((t, uri, prog, vis == "true"))
        return got

    def test_progress_at_a_bounded_rate_and_hidden_at_the_end(self):
        """A flood of figures gives a few signals a second, each a new whole percent;
        a step that cannot tell keeps the last figure; the end hides it."""
        flood = """
out(b"@step 1 2 Working\\n")
t = time.monotonic()
while time.monotonic() - t < 1.5:
    for i in range(100):
        send(1, ("@progress %.4f\\n" % ((time.monotonic() - t) / 3)).encode())
out(b"@progress 0.6\\n")
time.sleep(0.5)
out(b"@step 2 2 Unknown\\n")
hold("end-1")
"""
        out = self.session.monitor("type='signal',interface='com.canonical.Unity.LauncherEntry'")
        self.launch_on_buses(flood)
        self.screen("update")
        self.la.key("Return")
        self.working(step=2, steps=2, step_label="Unknown")
        self.fake.release("end-1")
        self.screen("ready")
        self.quits()
        sig = self.signals(out)
        self.assertGreaterEqual(len(sig), 3, sig)
        for t, uri, prog, vis in sig:
            self.assertEqual(uri, "application://io.brackenfold.Launcher.desktop")
            self.assertTrue(0 <= prog <= 1, sig)
        shown = [s for s in sig if s[3]]
        self.assertEqual(sig[-1][2:], (0.6, False), "the last signal")
        self.assertEqual(shown, sig[:-1], "only the last one hides")
        for a, b in zip(shown, shown[1:]):
            self.assertNotEqual(int(a[2] * 100), int(b[2] * 100), sig)
        # At most four a second, over some 2 s of a flood of thousands of figures.
        self.assertLessEqual(len(shown), 4 * (shown[-1][0] - shown[0][0]) + 2, sig)
        self.assertEqual(shown[-1][2], 0.6, "the last figure before the end")

    def test_a_figure_that_is_no_number(self):
        """"@progress nan" is a step that cannot tell: the dock keeps the last figure,
        and the failure screen that follows sleeps like any other (it spun, the
        dock's next figure always due, while the installer went on after its error)."""
        build = """
out(b"@step 1 2 Working\\n")
out(b"@progress 0.4\\n")
hold("nan")
out(b"@progress nan\\n")
out(b"@error The disc image is damaged.\\n")
hold("end-1")
"""
        out = self.session.monitor("type='signal',interface='com.canonical.Unity.LauncherEntry'")
        self.launch_on_buses(build)
        self.screen("update")
        self.la.key("Return")
        wait_for(lambda: any(vis and prog == 0.4 for _, _, prog, vis in self.signals(out)),
                 20, 0.05, "the dock's 0.4")
        self.fake.release("nan")
        self.screen("failed", msg="The disc image is damaged.")
        time.sleep(0.5)  # the last frame and the bus's answers settle

        def cpu():
            with open("/proc/%d/stat" % self.la.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        before = cpu()
        time.sleep(2)
        self.assertLess(cpu() - before, 0.5, "the launcher spins on the failure screen")
        self.fake.release("end-1")
        self.quits()
        figures = [prog for _, _, prog, vis in self.signals(out) if vis]
        self.assertEqual(figures[-1:], [0.4], figures)


class SessionDeadBus(Case):
    """Buses that are no use: one that accepts the connection and never says a word,
    and no address at all. The window comes up promptly, the build ends as it would
    without a bus, each bus's fault is one line, and the installer gets the player's
    own addresses."""

    def silent(self):
        path = os.path.join(self.dir, "silent.sock")
        s = socket.socket(socket.AF_UNIX)
        s.bind(path)
        s.listen(16)
        self.addCleanup(s.close)
        held = []

        def accept():
            while True:
                try:
                    c, _ = s.accept()
                except OSError:
                    return
                held.append(c)
        threading.Thread(target=accept, daemon=True).start()
        self.addCleanup(lambda: [c.close() for c in held])
        return "unix:path=" + path

    def full(self):
        """A socket whose queue of connections is full: libdbus's connect to it would
        block for as long as it stays so."""
        path = os.path.join(self.dir, "full.sock")
        s = socket.socket(socket.AF_UNIX)
        s.bind(path)
        s.listen(0)
        self.addCleanup(s.close)
        for _ in range(64):
            c = socket.socket(socket.AF_UNIX)
            c.setblocking(False)
            self.addCleanup(c.close)
            try:
                c.connect(path)
            except BlockingIOError:
                break
        return "unix:path=" + path

    def test_window_and_build_as_without_a_bus(self):
        silent, full = self.silent(), self.full()
        missing = "unix:path=" + os.path.join(self.dir, "no-such.sock")
        cases = [
            ("silent buses", {"DBUS_SESSION_BUS_ADDRESS": silent,
                              "DBUS_SYSTEM_BUS_ADDRESS": silent},
             ["the session bus did not answer", "the system bus did not answer"]),
            ("no addresses", {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": self.dir,
                              "DBUS_SYSTEM_BUS_ADDRESS": missing},
             ["no session bus", "the system bus (" + missing]),
            ("a full queue and a network bus", {"DBUS_SESSION_BUS_ADDRESS": full,
                                                "DBUS_SYSTEM_BUS_ADDRESS": "tcp:host=localhost,port=9"},
             ["the session bus (%s): Resource temporarily unavailable" % full,
              "the system bus (tcp:host=localhost,port=9): no local socket"]),
        ]
        for n, (name, env, said) in enumerate(cases, 1):
            with self.subTest(name):
                self.launch(UPDATE, 'out(b"@progress 0.5\\n")\n', env=env)
                # SDL alone waits on the silent bus for ever in SDL_Init, and starts a
                # bus of its own where none is named: the window comes (within the
                # harness's 20 s; in practice within a second) only when it never does.
                self.la.window()
                self.screen("update")
                self.la.key("Return")
                self.screen("ready")
                self.quits()
                rec = self.fake.wait_record("build", n)
                for var in ("DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"):
                    self.assertEqual(rec["environ"].get(var), env.get(var), var)
                lines = [ln for ln in self.la.output().splitlines() if "launcher:" in ln]
                self.assertEqual(len(lines), 2, lines)
                for want, line in zip(said, lines):
                    self.assertIn(want, line)


class SessionGame(SessionCase):
    """The game's session bus."""

    def test_the_game_starts_no_bus_of_its_own(self):
        """Where the session has no bus, libdbus in the game (here dbus-send) would start
        one that outlives the game, and the launcher would wait for it, hidden, for as
        long as the display lasts: the game gets an address that names no bus, and the
        launcher ends with the game. A bus the session has is the game's as it was."""
        game = _PRELUDE + r'''
r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"],
                   capture_output=True, timeout=20)
note("game", address=os.environ.get("DBUS_SESSION_BUS_ADDRESS"), answered=r.returncode == 0)
'''
        cases = [
            ("none", {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": self.dir}, False),
            ("empty", {"DBUS_SESSION_BUS_ADDRESS": "", "XDG_RUNTIME_DIR": self.dir}, False),
            ("to be started", {"DBUS_SESSION_BUS_ADDRESS": "autolaunch:"}, False),
            ("the session's", self.session.env(), True),
        ]
        for n, (name, env, kept) in enumerate(cases, 1):
            with self.subTest(name):
                self.launch(READY, env=dict(self.system.env(), **env),
                            home=os.path.join(self.dir, "data-%d" % n), name="launcher-%d" % n)
                write_program(os.path.join(self.home, "build", "host", "bkf"),
                              game % dict(python=PYTHON, dir=self.dir))
                self.screen("ready")
                self.la.key("Return")
                self.assertEqual(self.ends(20), 0)
                rec = self.fake.wait_record("game", n)
                if kept:
                    self.assertEqual(rec["address"], env["DBUS_SESSION_BUS_ADDRESS"])
                    self.assertTrue(rec["answered"], "the session's bus did not answer")
                else:
                    self.assertNotIn(rec["address"], (None, "", "autolaunch:"))
                    self.assertFalse(rec["answered"], "the game reached a bus")


if __name__ == "__main__":
    unittest.main()
