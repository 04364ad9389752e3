"""The launcher's own loop and input under strain, through the real launcher in a real
window: keys held until they repeat, and no font at all. The children that misbehave
are hostile_children.py's, the paths and settings hostile_paths.py's."""

import time
import unittest

from case import Case, in_namespace
from fakes import NEEDS_DISC, PERCENT_BUILD

# Runs until it is cancelled.
ENDLESS = r'''
out("@step 1 2 Working\n")
hold("never")
'''

# An empty tmpfs over the font directories.
NO_FONTS = in_namespace("mount -t tmpfs none /usr/share/fonts")


class HostileLauncher(Case):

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

    def test_no_fonts(self):
        """No font anywhere (an empty tmpfs over the font directories): one warning, the
        screens without their text, and the whole road still works."""
        self.private_mounts()
        self.launch(build=PERCENT_BUILD, prefix=NO_FONTS)
        self.screen("update", wrap=NO_FONTS, name="bare update screen")
        self.la.key("Return")
        self.screen("ready", wrap=NO_FONTS, name="bare ready screen")
        self.assertEqual(self.log(), self.fake.sent())
        self.quits()
        self.assertEqual(self.la.output().count("launcher: no DejaVu Sans font found; "
                                                "text will be missing"), 1)


if __name__ == "__main__":
    unittest.main()
