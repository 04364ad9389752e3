"""Cancelling a build from the working screen, by Escape and by a click on "Cancel":
SIGTERM reaches the installer, and the launcher goes back to the screen the build was
started from, the first-time setup or the update, with its primary button focused.
(Controller B does the same; no virtual controller can be attached here, so the unit
tests of the event handling cover it.)"""

import time
import unittest

from case import Case
from fakes import NEEDS_DISC, UPDATE
from harness import RIGHT

# Runs until cancelled; notes the SIGTERM and ends at once.
ENDLESS = """
on_term(0)
out(b"@step 1 3 Downloading\\n")
out(b"fetching the disc image\\n")
hold("never")
"""


# Ends 2 s after SIGTERM: the cancel's screen stays that long.
SLOW_END = """
on_term(2)
out(b"@step 1 3 Downloading\\n")
out(b"fetching the disc image\\n")
hold("never")
"""


class Cancel(Case):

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


if __name__ == "__main__":
    unittest.main()
