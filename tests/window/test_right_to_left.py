"""An Arabic launcher in a real window: its bar is mirrored, the forward button on the
left and chosen first; Tab and Down choose the next button, the one on the left, Up the
one before; Left and Right move the focus the way they point, without wrapping; a click
on the left button plays. The catalogue is the small Arabic one of tests/scripts."""

import os
import shutil
import subprocess
import tempfile
import unittest

from case import Case
from fakes import READY
from harness import RING, ring_runs, wait_for

SCRIPTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts")


class RightToLeft(Case):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.locale = tempfile.mkdtemp(prefix="bkf-rtl-")
        out = os.path.join(cls.locale, "ar", "LC_MESSAGES")
        os.makedirs(out)
        subprocess.run(["msgfmt", "-o", os.path.join(out, "brackenfold-launcher.mo"),
                        os.path.join(SCRIPTS, "ar.po")], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.locale, True)
        super().tearDownClass()

    def on(self, side):
        """Waits until one button carries the ring: the left one, whose ring starts at
        the left margin, or the one to its right."""
        def ok():
            img = self.la.grab()
            runs = ring_runs(img) if img is not None else []
            return len(runs) == 1 and (runs[0][0] == 48 - RING) == (side == "left")
        wait_for(ok, 10, 0.05, "the %s button to be focused" % side)

    def test_the_bar_runs_right_to_left(self):
        la = self.launch(READY, game={},
                         env={"LANG": "ar_EG.UTF-8", "BKF_LOCALEDIR": self.locale})
        self.on("left")  # "Play", the forward button, stands at the left
        # Each step ends on a key that moves, so that a key before it which should do
        # nothing (Left on the left button, Right on the right one) shows if it did.
        for keys, side in ((["Left"], "left"), (["Right"], "right"), (["Right", "Left"], "left"),
                           (["Up"], "right"), (["Tab"], "left"), (["Up", "Down"], "left")):
            la.key(*keys)
            self.on(side)
        # A click on the left button plays; the game's normal end ends the launcher.
        la.click(100, 520)
        self.fake.wait_record("game")
        self.assertEqual(self.ends(), 0)


if __name__ == "__main__":
    unittest.main()
