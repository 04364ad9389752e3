"""What the launcher inherits from whatever started it cannot stop, kill or silence it,
through the real launcher in a real window: a terminal (the installer's runs never
wait on it), a file-size limit (a log that reaches it is an incomplete log, not the
launcher's end), and signals that the parent ignored or blocked (the launcher and its
children start from a clean signal state, and SIGHUP, SIGINT and SIGTERM each close
it as the window's close does)."""

import os
import shutil
import signal
import time
import unittest

from case import Case
from fakes import READY

STOPPED = "The build stopped (exit 1). Its log has the details."

# Writes a megabyte of lines, past the file-size limit the launcher was given, then
# fails. The installer lifts its own limit first: its record of what it sent is a file.
FLOODS_PAST_THE_LIMIT = r'''
resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
for n in range(20000):
    out("line %05d of a build whose log is larger than the launcher may write\n" % n)
sys.exit(1)
'''

# Reads its standard input to the end: from a terminal, in a process group of its own,
# that read would stop it (SIGTTIN) for ever.
READS_STDIN = 'note("stdin", got=len(sys.stdin.buffer.read()))\n'

# tests/signal_note.cpp: stands in for the installer's interpreter and for the game,
# noting the signal state the launcher gave them.
SIGNAL_NOTE = os.environ.get("BKF_SIGNAL_NOTE_PROGRAM", "")

# Bits of /proc/<pid>/status's signal masks.
PIPE = 1 << (signal.SIGPIPE - 1)
XFSZ = 1 << (signal.SIGXFSZ - 1)

# A parent that ignores and blocks what it can before it runs the launcher.
HOSTILE_PARENT = ["env", "--ignore-signal=HUP,INT,QUIT,TERM,USR1,USR2,ALRM,XFSZ,TTIN,TTOU",
                  "--block-signal=HUP,INT,TERM,QUIT,USR1,ALRM,CHLD,XFSZ", "--"]

# Catches SIGTERM, notes it and ends.
CAUGHT = """
on_term(0.2)
out("@step 1 2 Building\\n")
hold("never")
"""


def under_a_terminal():
    """A prefix that runs the launcher on a pseudo-terminal of its own (script), as
    from a terminal window: its standard input, output and error are the terminal, and
    it leads the terminal's foreground process group."""
    return ["sh", "-c", 'BKF_UNDER_PTY="$1"; export BKF_UNDER_PTY; '
            'exec script -qefc \'exec "$BKF_UNDER_PTY"\' /dev/null', "sh"]


def signal_state(pid):
    """(blocked, ignored) of a process, as bit masks."""
    with open("/proc/%d/status" % pid) as f:
        fields = dict(ln.split(":", 1) for ln in f if ":" in ln)
    return int(fields["SigBlk"], 16), int(fields["SigIgn"], 16)


class Inherited(Case):

    def signal_notes(self):
        """{who: (blocked, ignored)} of every program that noted its signal state."""
        try:
            with open(os.path.join(self.dir, "signals")) as f:
                rows = [ln.split() for ln in f]
        except FileNotFoundError:
            return {}
        return {r[0]: (int(r[1], 16), int(r[2], 16)) for r in rows}

    def test_started_from_a_terminal(self):
        """On a terminal, the status query and the build read standard input to its end
        without being stopped: theirs is /dev/null. The game's is the terminal, as the
        launcher's own, and its output goes there, not to bkf.log."""
        la = self.launch(answer=READY, status=READS_STDIN,
                         build=READS_STDIN + 'out("@step 1 1 Done\\n")\n',
                         game={"exits": [3, 0]}, prefix=under_a_terminal())
        self.screen("ready")
        tty = os.readlink("/proc/%d/fd/0" % la.pid)
        self.assertTrue(tty.startswith("/dev/pts/"), "no terminal: no test (%s)" % tty)
        status = self.fake.wait_record("status")
        self.assertEqual(status["fds"]["0"], "/dev/null")
        self.assertEqual(self.fake.records("stdin")[0]["got"], 0)

        la.key("Return")  # Play: the game crashes, and the crashed screen comes back,
        # pointing at no log: the game's output went to the terminal
        self.screen("crashed", msg="The game stopped unexpectedly.", logs=0)
        game = self.fake.wait_record("game")
        self.assertEqual(game["fds"]["0"], tty)
        self.assertEqual(game["fds"]["1"], tty)
        self.assertFalse(os.path.exists(os.path.join(self.home, "logs", "bkf.log")))

        # A build from here on: quit, and start again with the update screen.
        la.key("Escape")
        self.assertEqual(la.wait(20), 0)
        self.launch(status=READS_STDIN, build=READS_STDIN + 'out("@step 1 1 Done\\n")\n',
                    prefix=under_a_terminal(), name="second")
        self.update_then_build()
        self.screen("ready")
        build = self.fake.wait_record("build")
        self.assertEqual(build["fds"]["0"], "/dev/null")
        self.assertEqual([r["got"] for r in self.fake.records("stdin")], [0, 0, 0])
        self.quits()

    def test_a_file_size_limit(self):
        """Started with a file-size limit of 64 KiB, the launcher is not killed when
        install.log reaches it: the build goes on to its end, and its failure says that
        the log is incomplete, and why. The log holds what fitted, byte for byte."""
        limit = 65536
        self.launch(build=FLOODS_PAST_THE_LIMIT,
                    prefix=["prlimit", "--fsize=%d:unlimited" % limit, "--"])
        self.update_then_build()
        self.screen("failed", msg=STOPPED + " The log is incomplete: File too large.")
        log = self.log()
        self.assertEqual(len(log), limit)
        self.assertEqual(log, self.fake.sent()[:limit])
        self.assertGreater(len(self.fake.sent()), limit, "the build was cut short")
        self.quits()

    def test_signals_the_parent_ignored_or_blocked(self):
        """A parent that ignored and blocked signals: the launcher blocks none, ignores
        only SIGPIPE and SIGXFSZ, and its children (the status query, the build, the
        game) block none and ignore only SIGPIPE. SIGTERM, SIGHUP and SIGINT each close
        it as the window's close does: the build is told to stop and waited for, and the
        launcher ends with status 0."""
        if not os.access(SIGNAL_NOTE, os.X_OK):
            self.skipTest("BKF_SIGNAL_NOTE_PROGRAM names no program")
        note = {"BKF_SIGNAL_NOTE": os.path.join(self.dir, "signals")}
        for n, sig in enumerate((signal.SIGTERM, signal.SIGHUP, signal.SIGINT)):
            with self.subTest(signal=sig.name):
                la = self.launch(build=CAUGHT, prefix=HOSTILE_PARENT,
                                 env=dict(note, BKF_PYTHON=SIGNAL_NOTE, BKF_LIMITS="grace=2"),
                                 name="launcher-%s" % sig.name)
                try:
                    self.update_then_build()
                    self.working(step=1, steps=2, step_label="Building")
                    self.assertEqual(signal_state(la.pid), (0, PIPE | XFSZ))
                    notes = self.signal_notes()
                    self.assertEqual(notes.get("--status"), (0, PIPE))
                    self.assertEqual(notes.get("--download"), (0, PIPE))

                    la.proc.send_signal(sig)
                    self.assertEqual(la.wait(20), 0)
                    self.assertEqual(len(self.fake.records("term")), n + 1,
                                     "the build was not told to stop")
                    self.assertEqual(len(self.fake.records("exit")), n + 1,
                                     "the launcher ended before the build did")
                finally:
                    if la.proc.poll() is None:  # it would hold the claim for the next
                        la.kill()
                        la.wait(10)
                        time.sleep(3)  # its guard's grace
                    os.remove(os.path.join(self.dir, "signals"))

        game = os.path.join(self.home, "build", "host", "bkf")
        os.makedirs(os.path.dirname(game))
        shutil.copy(SIGNAL_NOTE, game)
        la = self.launch(answer=READY, prefix=HOSTILE_PARENT, env=note, name="player")
        self.screen("ready")
        la.key("Return")
        self.assertEqual(la.wait(20), 0)
        self.assertEqual(self.signal_notes().get("native"), (0, PIPE))  # the game's


if __name__ == "__main__":
    unittest.main()
