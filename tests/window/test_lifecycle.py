"""The launcher's own ends and starts that take their time, through the real launcher
in a real window: a launcher started with SIGCHLD ignored, a close during a status query
that never answers, held keys, and a game whose wrapper reports a crash as 128 + the
signal. The installers that take their time to end are test_children.py's table.
Bounds only say "it did not hang", and each is generous."""

import os
import time
import unittest

from case import Case
from fakes import NEEDS_DISC, READY
from harness import alive, write_program

# Runs until it is cancelled.
ENDLESS = r'''
out("@step 1 2 Working\n")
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
        self.launch(NEEDS_DISC, build=ENDLESS)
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
