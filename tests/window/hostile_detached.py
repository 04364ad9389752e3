"""A game that detaches part of itself (it forks twice, the middle one ending at once,
as a daemon does) through the real launcher in a real window: the launcher takes the
detached process as its own child while the game runs, and ends (or shows the crashed
screen) only once the last of the game's processes has ended. Meanwhile the data folder
stays claimed, so that a second launcher offers no "Play"."""

import os
import time
import unittest

from case import Case
from fakes import _PRELUDE, READY
from harness import PYTHON, alive, gone, wait_for, write_program

# The game leaves a detached process behind, which notes its parent once the middle
# process has gone and holds until the test releases "detached"; then the game exits
# with the status given.
DETACHING_GAME = _PRELUDE + r'''
import ctypes
RUN = runs("game") + 1
note("game", run=RUN, **ME)
middle = os.fork()
if middle == 0:
    os.setsid()
    parent = os.getpid()
    if os.fork() == 0:
        end = time.monotonic() + 10
        while os.getppid() == parent and time.monotonic() < end:
            time.sleep(0.01)
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # ends with whoever took it in
        note("detached", pid=os.getpid(), ppid=os.getppid())
        hold("detached")
        note("detached-exit")
    os._exit(0)
os.waitpid(middle, 0)
note("game-exit", pid=os.getpid())
sys.exit(%(exit)d)
'''

ALREADY_OPEN = ("Brackenfold is already running: another launcher has this game open, or the "
                "game is being played. Close it, then press Try Again.")


class Detached(Case):

    def detaching_game(self, status):
        write_program(os.path.join(self.home, "build", "host", "bkf"),
                      DETACHING_GAME % dict(python=PYTHON, dir=self.dir, exit=status))

    def plays_until_detached(self):
        """Starts the game; returns the detached process's record once the game's first
        process has ended and been reaped, with the launcher still there."""
        self.screen("ready")
        self.la.key("Return")
        detached = self.fake.wait_record("detached")
        self.assertEqual(detached["ppid"], self.la.pid, "not taken in by the launcher")
        game = self.fake.wait_record("game-exit")["pid"]
        wait_for(lambda: gone(game), 10, what="the game's first process to be reaped")
        self.stays(lambda: self.la.proc.poll() is None and self.hidden(), 0.5,
                   "the launcher waits, hidden, for the detached process")
        return detached

    def test_a_detached_process_holds_the_claim_until_it_ends(self):
        """A normal end of the game: the launcher ends with status 0 once the detached
        process has ended too; until then a second launcher is refused, and after it
        offers "Play"."""
        self.launch(READY)
        self.detaching_game(0)
        first = self.la
        detached = self.plays_until_detached()
        second = self.launch(READY, name="second")
        self.screen("failed", msg=ALREADY_OPEN, start_failed=1, la=second,
                    name="second launcher's failure screen")

        self.fake.release("detached")
        self.assertEqual(first.wait(20), 0)
        self.assertEqual(len(self.fake.records("detached-exit")), 1)
        self.assertTrue(gone(detached["pid"]))
        second.key("Return")
        self.screen("ready", la=second, name="second launcher's ready screen")
        self.quits()

    def test_a_crash_comes_back_once_the_detached_process_has_ended(self):
        """A crash of the game (exit status 3): the crashed screen comes back only when
        the detached process has ended, and nothing of the game is left behind."""
        self.launch(READY)
        self.detaching_game(3)
        detached = self.plays_until_detached()
        self.fake.release("detached")
        self.screen("crashed", msg="The game stopped unexpectedly.")
        self.assertTrue(gone(detached["pid"]))
        self.no_children()
        self.quits()


if __name__ == "__main__":
    unittest.main()
