"""A status query that fails says what happened, under the plain title and without a
logs line (nothing was logged), and "Try Again" asks the installer again: the checking
screen, then whatever it answers. It never starts a build. An interpreter that cannot
be run is told apart from an installer that ends with 127 of its own."""

import os
import unittest

from case import Case
from fakes import READY

NO_ANSWER = ("The installer ran but did not say whether the game is built. Reinstalling "
             "the app may help.")

# The first query ends with 127 of its own, without an answer; the second answers. The
# second one waits, so that its checking screen can be seen.
FIRST_FAILS = '''
if runs("status") == 1:
    sys.exit(127)
hold("answer")
'''


class StatusFailed(Case):

    def test_no_answer_then_try_again_asks_again(self):
        la = self.launch(READY, status=FIRST_FAILS, game={})
        self.screen("failed", msg=NO_ANSWER, check=1)
        la.key("Return")  # "Try Again"
        self.fake.wait_record("status", 2)
        self.screen("checking", name="checking screen of the second query")
        self.fake.release("answer")
        self.screen("ready")
        self.assertEqual(self.fake.records("build"), [], "Try Again started a build")
        self.assertFalse(os.path.exists(os.path.join(self.home, "logs", "install.log")))
        self.quits()

    def test_interpreter_that_cannot_run(self):
        missing = os.path.join(self.dir, "no", "python3")
        la = self.launch(READY, env={"BKF_PYTHON": missing})
        msg = "The installer could not run (%s). Reinstalling the app may help." % missing
        self.screen("failed", msg=msg, check=1)
        la.key("Return")
        self.screen("failed", msg=msg, check=1, name="failure screen after Try Again")
        self.assertFalse(os.path.exists(os.path.join(self.home, "logs", "install.log")),
                         "Try Again started a build")
        self.no_children()
        self.quits()


if __name__ == "__main__":
    unittest.main()
