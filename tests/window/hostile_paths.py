"""The data folder and the paths the launcher is given, through the real launcher in a
real window. The claim: two launchers on one data folder (the second runs nothing until
the first has ended), also when the first was killed mid-build and its build's worker
lingers. Room: a first-time setup on a disk without it. The home: from the user
database when HOME is unset, and none at all. Settings that do not fit: paths too long
for their buffers (refused, nothing made), paths with "%" in them (drawn and used as
characters), a data or logs directory that is a file. Each time the launcher ends on
the screen the case gives. Cases that need root (a mount, another user) skip where it
is refused, saying so."""

import fcntl
import os
import shutil
import subprocess
import time
import unittest

import harness
from case import Case, in_namespace
from fakes import NEEDS_DISC, PERCENT_BUILD
from harness import alive, wait_for

CUT = 1023  # a directory string holds this many bytes, then its NUL


def long_path(base, total, name="d"):
    """A path of total bytes below base, in components of at most 200 bytes."""
    p = base
    while len(p) < total:
        p += "/" + name * min(200, total - len(p) - 1)
    return p[:total]


# Starts a worker in its group that writes into the data folder and ignores SIGTERM,
# as a compiler busy with a file might, then holds.
WORKER_THEN_HOLD = r'''
w = subprocess.Popen([sys.executable, "-c",
    "import os, signal, sys, time\n"
    "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
    "os.makedirs(sys.argv[1], exist_ok=True)\n"
    "for _ in range(6000):\n"
    "    with open(os.path.join(sys.argv[1], 'worker.out'), 'a') as f: f.write('x\\n')\n"
    "    time.sleep(0.02)\n", DEST], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
note("worker", pid=w.pid, pgid=os.getpgid(w.pid))
out("@step 1 1 Compiling\n")
hold("never")
'''

CANNOT_WRITE = r'''
try:
    os.makedirs(os.path.join(DEST, "game"), exist_ok=True)
except OSError as e:
    note("error", text=str(e))
    out("@error %s\n" % e)
    sys.exit(1)
'''

FAILS = r'''
out("about to fail\n")
sys.exit(2)
'''

ALREADY_OPEN = ("Brackenfold is already running: another launcher has this game open, or the "
                "game is being played. Close it, then press Try Again.")
NO_HOME = {"HOME": None, "BKF_HOME": None, "XDG_DATA_HOME": None}


class Paths(Case):

    def claimable(self):
        """True when no launcher (nor a guard of one) holds the data folder's lock."""
        with open(os.path.join(self.home, ".launcher.lock"), "a") as f:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return False
            return True

    def dests(self):
        """The data directory that each status query was given, in order."""
        return [r["dest"] for r in self.fake.records("status")]

    def build_to_ready(self):
        self.update_then_build()
        self.screen("ready")
        self.assertEqual(self.log(), self.fake.sent())
        self.no_children()
        self.quits()

    def refused(self, var, value, what):
        """A path that does not fit its buffer: the plain failure screen names it, no
        installer is asked anything, and "Try Again" checks again and stays there."""
        if var == "BKF_HOME":
            self.launch(home=value)
        else:
            self.launch(env={var: value})
        msg = "The path of %s is too long: %d bytes, where the limit is 1023." % (what, len(value))
        if var == "BKF_HOME":
            msg = msg[:-1] + ". Set BKF_HOME to a shorter one."
            self.home = ""
        self.screen("failed", msg=msg, start_failed=1)
        self.try_again_stays(msg, start_failed=1)
        self.assertEqual(self.fake.records(), [], "the installer was asked")
        self.quits()

    # The claim -------------------------------------------------------------------

    def test_two_launchers_on_one_data_folder(self):
        """The second launcher on the same folder, spelled through a symlink, shows the
        plain failure screen and runs no installer; once the first is killed outright,
        its "Try Again" gets the claim and starts as a new launcher would."""
        first = self.launch()
        self.screen("update", name="first launcher's update screen")
        link = os.path.join(self.dir, "link")
        os.symlink(self.dir, link)
        second = self.launch(home=os.path.join(link, "data"), name="second")
        self.screen("failed", msg=ALREADY_OPEN, start_failed=1,
                    name="second launcher's failure screen")
        self.assertEqual(len(self.dests()), 1, "the second launcher asked the installer")
        self.try_again_stays(ALREADY_OPEN, start_failed=1)  # while the first still runs
        self.assertEqual(len(self.dests()), 1)

        first.kill()
        first.wait(10)
        second.key("Return")
        self.screen("update", name="second launcher's update screen")
        self.assertEqual(self.dests(), [os.path.join(self.dir, "data"),
                                        os.path.join(link, "data")])
        self.quits()

    def test_launcher_killed_mid_build(self):
        """The launcher is killed outright while a build's worker writes into the data
        folder: the worker is ended like a cancelled build's (SIGTERM, the grace, then
        SIGKILL), and until it has ended the folder stays claimed, so that a second
        launcher runs nothing beside it. Then its "Try Again" gets in."""
        first = self.launch(build=WORKER_THEN_HOLD, env={"BKF_LIMITS": "grace=3"})
        self.update_then_build()
        worker = self.fake.wait_record("worker")["pid"]
        out = os.path.join(self.home, "worker.out")
        wait_for(lambda: os.path.exists(out), what="the worker's writes")
        first.kill()
        first.wait(10)
        killed = time.monotonic()
        self.assertTrue(alive(worker), "the worker did not outlive the launcher: no test")
        second = self.launch(name="second")
        self.screen("failed", msg=ALREADY_OPEN, start_failed=1,
                    name="second launcher's failure screen")
        wait_for(lambda: not alive(worker), 15, what="the worker to be ended")
        self.assertGreater(time.monotonic() - killed, 2, "the worker had no grace")
        size = os.path.getsize(out)
        wait_for(lambda: self.claimable(), 10, what="the claim to be let go")
        second.key("Return")
        self.screen("update", name="second launcher's update screen")
        self.assertEqual(len(self.fake.records("status")), 2)
        time.sleep(0.2)
        self.assertEqual(os.path.getsize(out), size, "something still writes")
        self.quits()

    # Room and the home -----------------------------------------------------------

    def test_setup_without_room(self):
        """A 64 MiB disk for the data folder: "Download and Build" shows how much the
        setup needs and how much is free where, in whole megabytes under a gigabyte, with
        no logs line (nothing ran), and starts nothing; "Try Again" checks again."""
        disk = os.path.join(self.dir, "disk")
        self.mounted_tmpfs(disk, "64m")
        self.launch(NEEDS_DISC, home=os.path.join(disk, "data"))
        self.screen("setup")
        self.la.key("Return")
        st = os.statvfs(disk)
        msg = "Setting up needs about 3 GB of free space; %s has %d MB free." % (
            disk, st.f_bavail * st.f_frsize // 1000000)
        self.assertIn(" has 67 MB free.", msg, "an empty 64 MiB disk")
        self.screen("failed", msg=msg, needs_disc=1, logs=0)
        self.try_again_stays(msg, needs_disc=1, logs=0)
        self.assertEqual(self.fake.records("build"), [], "a build was started")
        self.assertEqual(os.listdir(self.home), [".launcher.lock"],
                         "the data folder holds more than the claim's lock")
        self.quits()

    def test_home_from_the_user_database(self):
        """No HOME: the data folder is below the home that the user database gives, as
        in any desktop program, never below the current directory."""
        self.private_mounts()
        home = os.path.join(self.dir, "root-home")
        passwd = os.path.join(self.dir, "passwd")
        with open(passwd, "w") as f:
            f.write("root:x:0:0:root:%s:/bin/sh\n" % home)
        la = self.launch(env=dict(NO_HOME, FAKE_PASSWD=passwd),
                         prefix=in_namespace('mount --bind "$FAKE_PASSWD" /etc/passwd'))
        self.screen("update")
        self.assertEqual(self.dests(), [os.path.join(home, ".local", "share", "brackenfold")])
        self.quits()

    def test_no_home_at_all(self):
        """No HOME and no home in the user database (a user id that has no entry): the
        plain failure screen says so, and nothing is run or made."""
        if os.geteuid() != 0:
            self.skipTest("running the launcher as another user needs root")
        if subprocess.run(["getent", "passwd", "54321"], capture_output=True).returncode == 0:
            self.skipTest("user id 54321 has an entry here")
        # Open to that user, so that an installer it ran would leave its record, with a
        # copy of the launcher in it: that user may not reach the build tree.
        os.chmod(self.dir, 0o777)
        program = os.path.join(self.dir, "brackenfold-launcher")
        shutil.copy(harness.LAUNCHER, program)
        os.chmod(program, 0o755)
        la = self.launch(env=NO_HOME, program=program,
                         prefix=["setpriv", "--reuid=54321", "--regid=54321", "--clear-groups"])
        self.home = ""
        msg = ("No home folder was found: HOME is not set, and the system has none for this "
               "user. Set HOME or BKF_HOME.")
        self.screen("failed", msg=msg, start_failed=1)
        self.assertEqual(self.fake.records(), [])
        self.quits()

    # Settings that do not fit ----------------------------------------------------

    def test_home_too_long_whose_cut_names_its_parent(self):
        """BKF_HOME of 1027 bytes whose first 1023 end in "/": a cut would have named
        its parent, and made logs/ there. It is refused; nothing is made."""
        parent = long_path(self.dir, CUT - 1)
        value = parent + "/game"
        self.assertEqual(value[:CUT], parent + "/")
        self.refused("BKF_HOME", value, "the data folder")
        self.assertFalse(os.path.exists(parent), "a folder was made from the cut path")

    def test_share_of_4000_bytes(self):
        self.refused("BKF_SHARE", long_path(self.dir, 4000, "s"), "the app's files (BKF_SHARE)")

    def test_python_of_4000_bytes(self):
        self.refused("BKF_PYTHON", long_path(self.dir, 4000, "p"),
                     "the Python interpreter (BKF_PYTHON)")

    def test_python_with_percent(self):
        """BKF_PYTHON with "%" in it, naming no program: the status query fails and its
        message names the first 300 bytes of the path; "Try Again" asks again, with the
        same answer, and runs no build."""
        py = long_path(self.dir + "/no %s%n%x%%d here", 900, "p")
        self.launch(env={"BKF_PYTHON": py})
        msg = "The installer could not run (%s). Reinstalling the app may help." % py[:300]
        self.screen("failed", msg=msg, check=1, name="status failure")
        self.la.key("Return")
        self.screen("failed", msg=msg, check=1, name="status failure again")
        self.assertFalse(os.path.exists(os.path.join(self.home, "logs", "install.log")))
        self.no_children()
        self.quits()

    def test_home_with_percent(self):
        """A data directory whose name holds format directives: the failure screen
        names it character for character, and its log is written there."""
        self.launch(build=FAILS, home=os.path.join(self.dir, "data %s%n%x%.9999d%%"))
        self.update_then_build()
        self.screen("failed", msg="The build stopped (exit 2). Its log has the details.")
        self.assertEqual(self.log(), self.fake.sent())
        self.quits()

    def test_share_with_percent(self):
        self.fake.share = os.path.join(self.dir, "share %n%s%x")
        self.launch(build=PERCENT_BUILD)
        self.build_to_ready()

    def test_data_directory_is_a_file(self):
        """The data directory is a file: no log can be made, the installer's own error
        shows, and "Try Again" fails the same way; the launcher stays usable."""
        with open(self.home, "w") as f:
            f.write("not a directory\n")
        self.forget_tmp_locks()  # the data folder cannot hold the claim's lock
        self.launch(build=CANNOT_WRITE)
        self.update_then_build()
        err = self.fake.wait_record("error")["text"]
        self.assertIn("Not a directory", err)
        msg = err + " The log is incomplete: Not a directory."
        self.screen("failed", msg=msg, logs=0)  # no log of this build was opened
        self.la.key("Return")  # "Try Again": the data "directory" exists, still an update
        self.fake.wait_record("error", 2)
        self.screen("failed", msg=msg, logs=0, name="failure screen again")
        self.no_children()
        with open(self.home, "rb") as f:
            self.assertEqual(f.read(), b"not a directory\n")
        self.quits()

    def test_logs_directory_is_a_file(self):
        """The logs directory is a file: the build runs without its log and ends ready;
        the game's log cannot be made either (a launcher: line says so, and the game's
        output goes nowhere), and a missing game still shows the crashed screen."""
        os.makedirs(self.home)
        logs = os.path.join(self.home, "logs")
        with open(logs, "w") as f:
            f.write("in the way\n")
        self.launch(build=PERCENT_BUILD)
        self.update_then_build()
        self.screen("ready")
        self.la.key("Return")  # "Play": there is no game
        # Why it could not start, "Build" for the missing game, and why its log could
        # not be written in place of the folder.
        self.screen("crashed", msg="The game could not start: No such file or directory.",
                    rebuild=1, logs=0, game_log="Not a directory")
        with open(logs, "rb") as f:
            self.assertEqual(f.read(), b"in the way\n")
        self.no_children()
        self.quits()
        self.assertIn("launcher: %s/bkf.log cannot be written (Not a directory); the game's "
                      "output is not kept" % logs, self.la.output())


if __name__ == "__main__":
    unittest.main()
