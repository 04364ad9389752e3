"""Children that misbehave as processes, through the real launcher in a real window.

One table of builds whose end takes its time: a helper left holding the pipe in the
installer's group or out of it (fakes.py's holder()), an installer that makes no group
of its own, one that ignores SIGTERM, one that closes its output and runs on, one
stopped by SIGSTOP; each cancelled, closed or left to end by itself. Then an installer
that goes on writing (or never ends) after its "@error " line when the player quits,
builds that die by a signal, a game whose wrapper reports its crash as 128 + the
signal, a status query that never answers (left to its limit, or closed on), and a
launcher started with SIGCHLD ignored. Every child starts with standard input, output
and error alone, also when the launcher was started without them. The window keeps
repainting and answering throughout; Cancel and close end what the build started (what
left the group excepted), the launcher never hangs at its end and leaves no child
behind. The grace before SIGKILL and the status query's limit are shortened through
BKF_LIMITS; bounds only say "it did not hang", and each is generous."""

import os
import time
import unittest
from typing import NamedTuple

from case import Case
from fakes import READY, descriptors
from harness import alive, wait_for, write_program

GRACE = 1.0
LIMITS = {"BKF_LIMITS": "grace=%g" % GRACE}

# Leaves a helper holding the pipe and exits.
HOLDER = r'''
out("@step 1 2 Working\n")
holder(leave=%r)
note("installer-exited")
'''

# Ignores SIGTERM; with a helper in its group that inherits that.
DEAF = r'''
signal.signal(signal.SIGTERM, signal.SIG_IGN)
if %r:
    holder()
out("@step 1 1 Not listening\n")
note("deaf")
hold("never")
'''

# Closes its output (the shell's `exec >log 2>&1`) and runs on until released or ended.
CLOSES_OUTPUT = r'''
out("@step 1 2 Working\n")
quiet = os.open(os.devnull, os.O_WRONLY)
os.dup2(quiet, 1)
os.dup2(quiet, 2)
note("closed")
hold("end")
'''

STOPS = r'''
out("@step 1 1 Stopping\n")
note("stopping")
os.kill(os.getpid(), signal.SIGSTOP)
hold("never")
'''


class Hostile(NamedTuple):
    build: str
    at: str               # the record that says the build is where the player acts
    act: str              # "cancel" (Escape), "close" (the window's), or a hold of the
                          # build to release, after which it ends by itself
    end: str              # the screen it comes to, or "exit": the launcher ends
    working: dict         # the working screen meanwhile (Case.working's fields)
    helper: str = ""      # the holder's fate: "ended" with the build, or "kept"
    grace: bool = False   # the end comes only after the grace
    pgroup: bool = True   # the installer makes its group when BKF_PGROUP asks
    limits: dict = LIMITS


HOLDING = dict(step=1, steps=2, step_label="Working", last_line="holder here")
CLOSED = dict(step=1, steps=2, step_label="Working")
STOPPED = dict(step=1, steps=1, step_label="Stopping")

HOSTILE = {
    # The installer exits; its helper holds the pipe and the build goes on, live.
    "holder_in_the_group_cancelled":
        Hostile(HOLDER % False, "installer-exited", "cancel", "update", HOLDING, "ended"),
    "holder_in_the_group_ends_by_itself":
        Hostile(HOLDER % False, "installer-exited", "holder", "ready", HOLDING),
    # Out of the cancel's reach: after the grace and the SIGKILL to the group the
    # launcher lets go of the pipe; at a close, the helper's next write fails.
    "holder_out_of_the_group_cancelled":
        Hostile(HOLDER % True, "installer-exited", "cancel", "update", HOLDING, "kept",
                grace=True),
    "holder_out_of_the_group_ends_by_itself":
        Hostile(HOLDER % True, "installer-exited", "holder", "ready", HOLDING),
    "holder_out_of_the_group_and_a_close":
        Hostile(HOLDER % True, "installer-exited", "close", "exit", HOLDING, "kept"),
    # An installer that never makes its own group: the launcher made it one before it
    # started, so the cancel still reaches its helper.
    "holder_of_an_installer_that_ignores_bkf_pgroup_cancelled":
        Hostile(HOLDER % False, "installer-exited", "cancel", "update", HOLDING, "ended",
                pgroup=False),
    # Deaf to SIGTERM: SIGKILL after the grace, to its group and to itself.
    "deaf_installer_and_a_close":
        Hostile(DEAF % False, "deaf", "close", "exit",
                dict(step=1, steps=1, step_label="Not listening"), grace=True),
    "deaf_installer_with_a_helper_and_a_close":
        Hostile(DEAF % True, "deaf", "close", "exit",
                dict(step=1, steps=1, step_label="Not listening", last_line="holder here"),
                "ended", grace=True),
    # Its output closed, it runs on: the window stays live until it ends or is cancelled.
    "closed_output_ends_by_itself":
        Hostile(CLOSES_OUTPUT, "closed", "end", "ready", CLOSED),
    "closed_output_cancelled":
        Hostile(CLOSES_OUTPUT, "closed", "cancel", "update", CLOSED),
    # Stopped by SIGSTOP: the cancel continues it with its SIGTERM, well within a long
    # grace; a close ends it.
    "stopped_installer_cancelled":
        Hostile(STOPS, "stopping", "cancel", "update", STOPPED,
                limits={"BKF_LIMITS": "grace=30"}),
    "stopped_installer_and_a_close":
        Hostile(STOPS, "stopping", "close", "exit", STOPPED),
}


def hostile(row):
    def test(self):
        self.launch(build=row.build, env=row.limits, pgroup=row.pgroup)
        self.update_then_build()
        build = self.fake.wait_record("build")
        self.assertEqual(build["pgid"], build["pid"], "the installer leads no group")
        self.fake.wait_record(row.at)
        holder = self.fake.wait_record("holder") if row.helper else None
        if holder and row.helper == "ended":
            self.assertEqual(holder["pgid"], build["pid"], "the holder left the group")
        self.working(**row.working)
        self.repaints()
        if holder:
            self.assertTrue(alive(holder["pid"]))
        t0 = time.monotonic()
        if row.act == "cancel":
            self.la.key("Escape")
        elif row.act == "close":
            self.la.terminate()
        else:
            self.fake.release(row.act)
        if row.end == "exit":
            self.assertEqual(self.ends(GRACE + 20), 0)
        else:
            self.screen(row.end, timeout=GRACE + 10)
        if row.grace:
            self.assertGreaterEqual(time.monotonic() - t0, GRACE, "the end came before the grace")
        self.assertFalse(alive(build["pid"]), "the installer outlived the end")
        if row.helper == "ended":
            wait_for(lambda: not alive(holder["pid"]), 5, what="the holder to end")
        elif row.helper == "kept":
            self.assertTrue(alive(holder["pid"]), "the holder was out of reach")
        self.assertEqual(self.log(), self.fake.sent())
        if row.end == "exit":
            if holder and row.helper == "kept":
                self.fake.release("holder")
                self.fake.wait_record("holder-epipe")
        else:
            self.no_children()
            self.quits()
    test.__doc__ = "%s: %s, then %s." % (row.at, row.act, row.end)
    return test


# After its error line it goes on writing until the pipe is closed, then takes a
# second to end.
WRITES_ON = r'''
out("@step 1 1 Downloading\n")
out("@error The download broke.\n")
hold("error")
n = 0
try:
    while True:
        out(b"still going %d\n" % n)
        n += 1
        time.sleep(0.01)
except BrokenPipeError:
    note("epipe", n=n)
time.sleep(1)
note("end")
sys.exit(1)
'''

STUCK_AFTER_ERROR = r'''
signal.signal(signal.SIGTERM, signal.SIG_IGN)
out("@error The download broke.\n")
hold("never")
'''

# How a build can die, and the message that the failure screen then gives.
DEATHS = {
    "sigsegv": ("out('about to crash\\n')\ndie(signal.SIGSEGV)\n",
                "The build stopped (signal 11). Its log has the details."),
    "sigkill": ("out('about to be killed\\n')\ndie(signal.SIGKILL)\n",
                "The build stopped (signal 9). Its log has the details."),
    "error_then_sigsegv": ("out('@error The disk is full.\\n')\ndie(signal.SIGSEGV)\n",
                           "The disk is full."),
}


# A status query that neither answers nor listens.
SILENT = r'''
signal.signal(signal.SIGTERM, signal.SIG_IGN)
hold("never")
'''
STATUS_LIMIT = 3.0

# Starts the launcher with SIGCHLD ignored, as a parent that ignores it leaves it.
NO_SIGCHLD = ["/usr/bin/python3", "-c",
              "import os, signal, sys\nsignal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
              "os.execv(sys.argv[1], sys.argv[1:])"]


class Children(Case):

    def test_quit_after_error_while_installer_writes(self):
        """Escape on the failure screen of an "@error " line while the installer still
        writes: the pipe is closed, so its next write fails; the launcher waits for it
        to end and only then exits, with status 0."""
        self.launch(build=WRITES_ON)
        self.update_then_build()
        self.screen("failed", msg="The download broke.")
        inst = self.fake.wait_record("build")["pid"]
        self.fake.release("error")
        wait_for(lambda: b"still going 5" in self.log(), 10, what="more output")
        self.quits()
        done = time.monotonic()
        self.fake.wait_record("epipe")
        self.assertLessEqual(self.fake.wait_record("end")["t"], done,
                             "the launcher ended before its installer")
        self.assertFalse(alive(inst))
        log = self.log()
        self.assertEqual(log, self.fake.sent()[:len(log)])

    def test_quit_after_error_installer_never_ends(self):
        """The same quit, with an installer that neither ends nor writes nor listens:
        the wait is bounded by the grace, the installer killed and reaped, the exit
        status 0."""
        self.launch(build=STUCK_AFTER_ERROR, env=LIMITS)
        self.update_then_build()
        self.screen("failed", msg="The download broke.")
        inst = self.fake.wait_record("build")["pid"]
        self.quits()
        self.assertFalse(alive(inst))

    def test_sigchld_ignored_by_the_parent(self):
        """Started with SIGCHLD ignored, the launcher still reads how the build ended:
        a build that fails shows its failure, not the ready screen."""
        self.launch(build="out('@step 1 1 Failing\\n')\nsys.exit(1)\n", prefix=NO_SIGCHLD)
        self.update_then_build()
        self.screen("failed", msg="The build stopped (exit 1). Its log has the details.")
        self.quits()

    def test_wrapper_reports_a_crash(self):
        """A game run by a shell wrapper that reports its SIGSEGV as status 139: the
        crashed screen, not a normal end."""
        write_program(os.path.join(self.home, "build", "host", "bkf"), "#!/bin/sh\nexit 139\n")
        self.launch(READY)
        self.screen("ready")
        self.la.key("Return")
        self.screen("crashed", msg="The game stopped unexpectedly.")
        self.quits()

    # The status query ---------------------------------------------------------------

    def test_status_query_that_never_answers(self):
        """A status query that never answers has its limit, with the checking screen
        drawn meanwhile; then it is killed and reaped, and the failure screen shows."""
        self.launch(status=SILENT, env={"BKF_LIMITS": "status=%g" % STATUS_LIMIT})
        # The query's own record says when it began (time.monotonic(), the same clock):
        # the test may see it late.
        query = self.fake.wait_record("status")
        pid = query["pid"]
        self.screen("checking")
        msg = ("The installer did not answer in time. Try again; if it keeps happening, "
               "reinstalling the app may help.")
        self.screen("failed", msg=msg, check=1, timeout=STATUS_LIMIT + 20)
        self.assertGreaterEqual(time.monotonic() - query["t"], STATUS_LIMIT - 0.5,
                                "the query had its time")
        self.assertFalse(alive(pid), "the status query outlived its limit")
        self.no_children()
        self.quits()

    def test_close_during_a_status_query(self):
        """A close while the status query does not answer: the launcher ends at once,
        the query's child gone."""
        self.launch(status=SILENT)
        pid = self.fake.wait_record("status")["pid"]
        self.screen("checking")
        t0 = time.monotonic()
        self.la.terminate()
        self.assertEqual(self.ends(10), 0)
        self.assertLess(time.monotonic() - t0, 5, "the close waited for the query")
        self.assertFalse(alive(pid))

    # Descriptors --------------------------------------------------------------------

    def road(self, prefix=()):
        """Status query, build, ready screen, a game that crashes, "Play Again" and a
        normal end; returns the descriptors that each child and the launcher had."""
        la = self.launch(answer='{"ready": false}', game={"exits": [3, 0]}, prefix=prefix)
        self.update_then_build()
        self.screen("ready")
        self.no_children()
        la.key("Return")  # "Play": the game's first run crashes
        self.screen("crashed", msg="The game stopped unexpectedly.")
        self.no_children()
        own = {int(f): os.readlink("/proc/%d/fd/%s" % (la.proc.pid, f))
               for f in os.listdir("/proc/%d/fd" % la.proc.pid)}
        la.key("Return")  # "Play Again": a normal end ends the launcher too
        self.assertEqual(self.ends(), 0)
        seen = {"launcher": own}
        for kind in ("status", "build", "game"):
            for i, r in enumerate(self.fake.records(kind)):
                seen["%s %d" % (kind, i + 1)] = descriptors(r)
        self.assertEqual(sorted(seen), ["build 1", "game 1", "game 2", "launcher", "status 1"])
        for name, fds in seen.items():
            if name != "launcher":
                self.assertEqual(sorted(fds), [0, 1, 2], "%s: %s" % (name, fds))
        self.assertEqual(seen["status 1"][2], "/dev/null")
        build = seen["build 1"]
        self.assertTrue(build[1].startswith("pipe:") and build[2] == build[1], build)
        for name in ("game 1", "game 2"):
            game = seen[name]
            self.assertTrue(game[1].endswith("/logs/bkf.log") and game[2] == game[1], game)
        return seen

    def test_children_start_with_three_descriptors(self):
        """The status query, the build and the game each see 0, 1 and 2 alone; after the
        build and after the game's crash no zombie is left."""
        self.road()

    def test_launcher_started_without_0_1_2(self):
        """Started with standard input, output and error closed, the launcher puts
        /dev/null in their place before it opens anything, so that neither the display
        connection nor a font nor install.log takes their numbers: its own error lines
        reach no socket, and each child's standard input is /dev/null."""
        seen = self.road(["sh", "-c", 'exec "$@" <&- >&- 2>&-', "sh"])
        for n in (0, 1, 2):
            self.assertEqual(seen["launcher"][n], "/dev/null", seen["launcher"])
        for name in ("status 1", "build 1", "game 1", "game 2"):
            self.assertEqual(seen[name][0], "/dev/null", "%s: %s" % (name, seen[name]))


def dies(body, msg):
    def test(self):
        self.launch(build="out('@step 1 1 Compiling\\n')\n" + body)
        self.update_then_build()
        self.screen("failed", msg=msg)
        self.no_children()
        self.assertEqual(self.log(), self.fake.sent())
        self.quits()
    test.__doc__ = "The build dies (%s): the failure screen says %r." % (body.split()[-1], msg)
    return test


for _name, _row in HOSTILE.items():
    setattr(Children, "test_" + _name, hostile(_row))
for _name, (_body, _msg) in DEATHS.items():
    setattr(Children, "test_dies_" + _name, dies(_body, _msg))

if __name__ == "__main__":
    unittest.main()
