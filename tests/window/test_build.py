"""A build's ends other than success, in a real window, with installers that behave.

A failed first-time build: an "@error " line and exit status 1 give the failure screen
with the installer's message and the logs directory, "Try Again" focused; "Try Again"
runs the installer anew, with a fresh install.log.
Cancelling from the working screen, by Escape and by a click on "Cancel": SIGTERM
reaches the installer, and the launcher goes back to the screen the build was started
from, the first-time setup or the update, with its primary button focused. (Controller
B does the same; no virtual controller can be attached here, so the unit tests of the
event handling cover it.)
Closing the window (SIGTERM to the launcher, which it takes as the window's close)
during a build sends SIGTERM to the installer's process group, its own children
included; the window stays, showing the cancel, and the launcher ends only once the
installer has exited.
Installers that do not behave are in hostile_children.py."""

import time
import unittest

from case import Case
from fakes import NEEDS_DISC, UPDATE
from harness import RIGHT, alive, gone, wait_for

MESSAGE = b"The disc image did not download: the server could not be reached."

# The first run fails, the second works.
FAILS_ONCE = """
if RUN == 1:
    out(b"@step 1 3 Downloading\\n")
    out(b"@error %s\\n")
    out(b"after the error\\n")
    sys.exit(1)
out(b"second run\\n")
out(b"@done\\n")
""" % MESSAGE.decode()

# Runs until cancelled; notes the SIGTERM and ends at once.
ENDLESS = """
on_term(0)
out(b"@step 1 3 Downloading\\n")
out(b"fetching the disc image\\n")
hold("never")
"""

# Makes a grandchild in its group, and lingers a while after SIGTERM before it exits.
LINGER = """
on_term(1.5)
grandchild()
out(b"@step 2 5 Building\\n")
hold("never")
"""


# Ends 2 s after SIGTERM: the cancel's screen stays that long.
SLOW_END = """
on_term(2)
out(b"@step 1 3 Downloading\\n")
out(b"fetching the disc image\\n")
hold("never")
"""


class Build(Case):

    def test_cancel_shows_at_once_and_is_taken_once(self):
        """From Escape until the installer has ended: "Cancelling…" in place of the
        hint, "Cancel" unavailable, the clock and the bar standing still; a second
        Escape and a click on "Cancel" send nothing more."""
        la = self.launch(UPDATE, SLOW_END)
        self.update_then_build()
        self.working(step=1, steps=3, step_label="Downloading",
                     last_line="fetching the disc image")
        la.key("Escape")
        first = self.working(step=1, steps=3, step_label="Downloading",
                             last_line="fetching the disc image", cancelled=1,
                             name="cancelling screen")
        self.fake.wait_record("term")
        la.key("Escape")
        self.by_click()
        time.sleep(1.1)
        later = la.grab()
        self.assertIsNotNone(later)
        self.assertTrue(first.same(later), "the cancelling screen moved (clock or bar)")
        self.screen("update", name="update screen after the cancel")
        self.assertEqual(len(self.fake.records("term")), 1, "a second cancel was sent")
        self.quits()

    def test_error_line_then_try_again(self):
        la = self.launch(NEEDS_DISC, FAILS_ONCE)
        self.screen("setup")
        la.key("Return")

        # Title of a setup, the message, "The logs are in <home>/logs", "Try Again".
        self.screen("failed", msg=MESSAGE, needs_disc=1)
        self.assertEqual(self.log(), b"@step 1 3 Downloading\n@error " + MESSAGE +
                         b"\nafter the error\n")

        # "Try Again" starts nothing while the failed installer is still recorded: the
        # screen comes up at the error line, the launcher reaps it at the end of output.
        wait_for(lambda: gone(self.fake.records("build")[0]["pid"]),
                 what="the installer reaped")
        la.key("Return")
        self.fake.wait_record("build", 2)
        self.screen("ready")
        self.assertEqual(self.log(), b"second run\n@done\n")
        self.quits()
        self.assertEqual(self.fake.records("game"), [])

    # Cancel -------------------------------------------------------------------------

    def by_escape(self):
        self.la.key("Escape")

    def by_click(self):
        x, y, w, h = RIGHT  # "Cancel" is the only button, at the right margin
        self.la.click(x + w // 2, y + h // 2)

    def build_then_cancel(self, run, setup, how):
        self.la.key("Return")
        build = self.fake.wait_record("build", run)
        self.working(needs_disc=int(setup), step=1, steps=3, step_label="Downloading",
                     last_line="fetching the disc image")
        how()
        self.assertEqual(self.fake.wait_record("term", run)["pid"], build["pid"])

    def cancel_twice(self, answer, start):
        """Escape, then a click on "Cancel": each time back on the start screen, with
        its primary button focused again (the same picture)."""
        self.launch(answer, ENDLESS)
        self.screen(start)
        self.build_then_cancel(1, start == "setup", self.by_escape)
        self.screen(start, name=start + " screen after Escape")
        self.assertIsNone(self.la.proc.poll(), "Escape during a build ended the launcher")
        self.build_then_cancel(2, start == "setup", self.by_click)
        self.screen(start, name=start + " screen after a click on Cancel")
        self.assertEqual(self.log(), b"@step 1 3 Downloading\nfetching the disc image\n")
        self.quits()
        self.assertEqual(len(self.fake.records("build")), 2)

    def test_setup_cancel_by_escape_then_by_click(self):
        self.cancel_twice(NEEDS_DISC, "setup")

    def test_update_cancel_by_escape_then_by_click(self):
        self.cancel_twice(UPDATE, "update")

    # Close --------------------------------------------------------------------------

    def test_sigterm_during_a_build_reaches_the_group_and_is_waited_for(self):
        la = self.launch(build=LINGER)
        self.update_then_build()
        build = self.fake.wait_record("build")
        child = self.fake.wait_record("grandchild")
        self.assertEqual(child["pgid"], build["pid"])
        self.working(step=2, steps=5, step_label="Building")

        la.terminate()
        self.working(step=2, steps=5, step_label="Building", cancelled=1,
                     name="the cancelling screen after the close")
        self.assertEqual(self.ends(), 0)
        ended = time.monotonic()
        # The installer got the signal, so did its child (-15: ended by SIGTERM), and
        # the launcher was still there when the installer exited 1.5 s later.
        term = self.fake.records("term")
        self.assertEqual(len(term), 1)
        self.assertEqual(self.fake.records("grandchild-end")[0]["status"], -15)
        exits = self.fake.records("exit")
        self.assertEqual(len(exits), 1, "the launcher ended before the installer did")
        self.assertLessEqual(exits[0]["t"], ended)
        self.assertGreaterEqual(exits[0]["t"] - term[0]["t"], 1.5)
        self.assertFalse(alive(build["pid"]))
        self.assertFalse(alive(child["pid"]))


if __name__ == "__main__":
    unittest.main()
