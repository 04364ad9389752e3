"""The game, in a real window: one that stops unexpectedly (exit status 3) brings the
window back on the crashed screen with "Play Again" focused; "Play Again" runs the game
again, without the first-run options this time, and the first run's log becomes
bkf.1.log. A game that ends normally ends the launcher too (test_typical.py)."""

import os
import unittest

from case import Case
from fakes import READY
from harness import alive, wait_for


class Game(Case):

    def test_crash_then_play_again(self):
        la = self.launch(READY, args=["-x"], game={"exits": [3, 0], "holds": [2]})
        home = self.home
        self.screen("ready")
        la.key("Return")

        self.screen("crashed", msg="The game stopped unexpectedly.")
        self.assertEqual(self.log("bkf.log"), b"game run 1\n")
        la.key("Return")

        second = self.fake.wait_record("game", 2)
        wait_for(self.hidden, 10, what="the window to hide")
        self.assertEqual(self.log("bkf.1.log"), b"game run 1\n")
        self.fake.release("game-2")
        self.assertEqual(self.ends(), 0)

        first = self.fake.records("game")[0]
        prefix = [os.path.join(home, "build", "host", "bkf"), "--game",
                  os.path.join(home, "game"), "--run"]
        self.assertEqual(first["argv"], prefix + ["--resolution", "native", "-x"])
        self.assertEqual(second["argv"], prefix + ["-x"])
        self.assertEqual(self.log("bkf.log"), b"game run 2\n")
        self.assertFalse(alive(second["pid"]))
        self.assertEqual(self.fake.records("build"), [])

    def test_game_missing_offers_build(self):
        """No game where it should be: the reason in the system's words, and "Build",
        which rebuilds it; the new game then plays."""
        la = self.launch(READY, build='out(b"@step 1 1 Building\\n")\n')
        self.screen("ready")
        la.key("Return")
        msg = "The game could not start: No such file or directory."
        self.screen("crashed", msg=msg, rebuild=1)
        self.assertEqual(self.log("bkf.log"), ("cannot run %s: No such file or directory\n" %
                                               os.path.join(self.home, "build", "host", "bkf")
                                               ).encode())
        self.fake.game(self.home, exits=[0])  # what the build would have made
        la.key("Return")  # "Build"
        self.fake.wait_record("build")
        self.screen("ready", name="ready screen after the rebuild")
        la.key("Return")
        self.fake.wait_record("game")
        self.assertEqual(self.ends(), 0)

    def test_log_that_cannot_be_written(self):
        """A FIFO where the game's log goes (and a bkf.1.log that it cannot be moved to):
        the crashed screen says why the log could not be written in place of the folder."""
        la = self.launch(READY, game={"exits": [3, 0]})
        logs = os.path.join(self.home, "logs")
        os.makedirs(os.path.join(logs, "bkf.1.log", "kept"))
        os.mkfifo(os.path.join(logs, "bkf.log"))
        self.screen("ready")
        la.key("Return")
        # The old log cannot be moved aside: the new one is not written through its name.
        self.screen("crashed", msg="The game stopped unexpectedly.", logs=0,
                    game_log="bkf.1.log: Is a directory")
        self.quits()


if __name__ == "__main__":
    unittest.main()
