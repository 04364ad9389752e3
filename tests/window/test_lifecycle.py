"""Ends that take their time, through the real launcher in a real window: an installer
that closes its output and runs on, a helper left holding the pipe (in the installer's
group, or out of it), an installer stopped by SIGSTOP, a launcher started with SIGCHLD
ignored, a close during a status query that never answers, held keys, and a game whose
wrapper reports a crash as 128 + the signal. The window keeps repainting and answering
throughout; Cancel and close always end what the build started. Bounds only say "it did
not hang": the limits are shortened through BKF_LIMITS, and each bound is generous."""

import os
import time
import unittest

from case import Case
from fakes import NEEDS_DISC, READY
from harness import alive, wait_for, write_program

GRACE = 1.0  # the grace a stopped build gets before SIGKILL, through BKF_LIMITS
LIMITS = {"BKF_LIMITS": "grace=%g" % GRACE}

# Says where it is, closes its output (the shell's `exec >log 2>&1`) and runs on until
# released or ended.
CLOSES_OUTPUT = r'''
out("@step 1 2 Working\n")
hold("close")
quiet = os.open(os.devnull, os.O_WRONLY)
os.dup2(quiet, 1)
os.dup2(quiet, 2)
note("closed")
hold("end")
'''

# Leaves a helper holding the pipe and exits; with ESCAPE true the helper leaves the
# installer's group first.
HOLDER = r'''
out("@step 1 2 Working\n")
if os.fork() == 0:
    if ESCAPE:
        os.setsid()
    note("holder", pid=os.getpid())
    hold("never", 120)
    os._exit(0)
note("installer-exited")
'''

STOPS = r'''
out("@step 1 1 Stopping\n")
note("stopping")
os.kill(os.getpid(), signal.SIGSTOP)
hold("never")
'''

SILENT = r'''
signal.signal(signal.SIGTERM, signal.SIG_IGN)
hold("never")
'''

# Starts the launcher with SIGCHLD ignored, as a parent that ignores it leaves it.
NO_SIGCHLD = ["/usr/bin/python3", "-c",
              "import os, signal, sys\nsignal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
              "os.execv(sys.argv[1], sys.argv[1:])"]


class Lifecycle(Case):

    def test_closed_output_keeps_a_live_screen_then_ready(self):
        """The installer closes its output and runs on: the clock keeps moving, and its
        exit 0 afterwards leads to the ready screen."""
        self.launch(build=CLOSES_OUTPUT)
        self.update_then_build()
        self.working(step=1, steps=2, step_label="Working")
        self.fake.release("close")
        self.fake.wait_record("closed")
        self.repaints()
        self.working(step=1, steps=2, step_label="Working")
        self.fake.release("end")
        self.screen("ready")
        self.no_children()
        self.quits()

    def test_closed_output_then_escape_returns(self):
        """The same installer cancelled after it closed its output: Escape returns to
        the update screen, the installer is gone, and Escape then quits."""
        self.launch(build=CLOSES_OUTPUT)
        self.update_then_build()
        inst = self.fake.wait_record("build")["pid"]
        self.fake.release("close")
        self.fake.wait_record("closed")
        self.repaints()
        self.la.key("Escape")
        self.screen("update")
        self.assertFalse(alive(inst))
        self.no_children()
        self.quits()

    def holder(self, escape):
        self.launch(build="ESCAPE = %r\n" % escape + HOLDER, env=LIMITS)
        self.update_then_build()
        self.fake.wait_record("installer-exited")
        holder = self.fake.wait_record("holder")["pid"]
        self.working(step=1, steps=2, step_label="Working")
        self.repaints()
        self.assertTrue(alive(holder))
        t0 = time.monotonic()
        self.la.key("Escape")
        self.screen("update", timeout=GRACE + 10)
        return holder, time.monotonic() - t0

    def test_holder_in_the_group_is_ended_by_cancel(self):
        """A helper that holds the pipe after the installer has exited: the build goes
        on, live, until Escape, which ends the helper too."""
        holder, _ = self.holder(escape=False)
        wait_for(lambda: not alive(holder), 5, what="the helper to end")
        self.no_children()

    def test_holder_out_of_the_group_is_let_go(self):
        """A helper that left the group: Cancel cannot reach it, so after the grace and
        the SIGKILL to the group the launcher lets go of the pipe and returns."""
        holder, took = self.holder(escape=True)
        self.assertGreaterEqual(took, GRACE, "the pipe was let go before the grace")
        self.assertTrue(alive(holder), "the helper was out of reach")
        self.no_children()
        self.quits()

    def test_stopped_installer_is_cancelled(self):
        """An installer stopped by SIGSTOP: Escape continues it with its SIGTERM, and
        the update screen comes back well within the grace."""
        self.launch(build=STOPS, env={"BKF_LIMITS": "grace=30"})
        self.update_then_build()
        inst = self.fake.wait_record("build")["pid"]
        self.fake.wait_record("stopping")
        self.working(step=1, steps=1, step_label="Stopping")
        self.la.key("Escape")
        self.screen("update", timeout=20)
        self.assertFalse(alive(inst))
        self.quits()

    def test_stopped_installer_and_a_close(self):
        """Closing the window while the installer is stopped ends the launcher, and the
        installer with it."""
        self.launch(build=STOPS, env=LIMITS)
        self.update_then_build()
        inst = self.fake.wait_record("build")["pid"]
        self.fake.wait_record("stopping")
        self.working(step=1, steps=1, step_label="Stopping")
        self.la.terminate()
        self.assertEqual(self.ends(GRACE + 20), 0)
        self.assertFalse(alive(inst))

    def test_sigchld_ignored_by_the_parent(self):
        """Started with SIGCHLD ignored, the launcher still reads how the build ended:
        a build that fails shows its failure, not the ready screen."""
        self.launch(build="out('@step 1 1 Failing\\n')\nsys.exit(1)\n", prefix=NO_SIGCHLD)
        self.update_then_build()
        self.screen("failed", msg="The build stopped (exit 1). Its log has the details.")
        self.quits()

    def test_close_during_a_status_query(self):
        """The status query that never answers: the checking screen is drawn and a
        close is answered meanwhile; the launcher ends at once, the query's child gone."""
        self.launch(status=SILENT)
        pid = self.fake.wait_record("status")["pid"]
        self.screen("checking")
        t0 = time.monotonic()
        self.la.terminate()
        self.assertEqual(self.ends(10), 0)
        self.assertLess(time.monotonic() - t0, 5, "the close waited for the query")
        self.assertFalse(alive(pid))

    def test_held_return_starts_one_build_and_held_escape_only_cancels(self):
        """Return held on "Download and Build" starts one build and does not cancel it;
        Escape held on the working screen cancels it and does not quit; Alt+Return on
        the setup screen starts nothing."""
        self.launch(NEEDS_DISC, build=CLOSES_OUTPUT)
        self.screen("setup")
        self.la.key("alt+Return")  # the window's fullscreen chord, and back
        self.la.key("alt+Return")
        time.sleep(0.5)
        self.assertEqual(self.fake.records("build"), [], "Alt+Return started a build")
        self.screen("setup", name="setup screen after Alt+Return twice")
        self.la.hold_key("Return")
        self.working(needs_disc=1, step=1, step_label="Working", steps=2)
        time.sleep(0.5)
        self.assertEqual(len(self.fake.records("build")), 1)
        self.la.hold_key("Escape")
        self.screen("setup", name="setup screen after Escape")
        time.sleep(0.5)
        self.assertIsNone(self.la.proc.poll(), "held Escape ended the launcher")
        self.assertEqual(len(self.fake.records("build")), 1)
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


if __name__ == "__main__":
    unittest.main()
