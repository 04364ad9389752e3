"""A status query that never answers: the launcher gives it its limit (shortened here
through BKF_LIMITS), drawing the checking screen meanwhile, then kills and reaps it and
shows the failure screen."""

import time
import unittest

from case import Case
from harness import alive

LIMIT = 3.0

SILENT = r'''
signal.signal(signal.SIGTERM, signal.SIG_IGN)
hold("never")
'''


class StatusLimit(Case):

    def test_status_query_that_never_answers(self):
        self.launch(status=SILENT, env={"BKF_LIMITS": "status=%g" % LIMIT})
        # The query's own record says when it began (time.monotonic(), the same clock):
        # the test may see it late.
        query = self.fake.wait_record("status")
        pid = query["pid"]
        self.screen("checking")
        msg = ("The installer did not answer in time. Try again; if it keeps happening, "
               "reinstalling the app may help.")
        self.screen("failed", msg=msg, check=1, timeout=LIMIT + 20)
        self.assertGreaterEqual(time.monotonic() - query["t"], LIMIT - 0.5,
                                "the query had its time")
        self.assertFalse(alive(pid), "the status query outlived its limit")
        self.no_children()
        self.quits()


if __name__ == "__main__":
    unittest.main()
