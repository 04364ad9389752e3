"""Nothing planted in a data folder or a shared place can do harm, through the real
launcher in a real window. Links that a game, a mod or a sync tool left in the data
folder (at a log's name, at the first-run marker's, in place of logs/) are never
written through: the player's files they lead to stay as they were, and the launcher
goes on as if they had not been there. The claim's lock is one that no other account
can open, plant or remove: on a shared machine a lock that cannot be made safely is a
failure screen that says which path and whose it is, and nothing is run. The cases
that need another user id or a private /tmp (a mount namespace) need root, and skip,
saying so, without it."""

import os
import shutil
import stat
import subprocess
import unittest

from case import Case
from fakes import READY
import harness
from harness import wait_for

PLAYER, OTHER = 54321, 54322  # user ids with no entry in the user database
BUILDS = 'out("@step 1 1 Building\\n")\nout("built\\n")\n'
STOPPED = "The build stopped (exit 1). Its log has the details."


def snapshot(top):
    """Every file and folder under top, links not followed: {path: (mode, bytes)}."""
    seen = {}
    for d, dirs, files in os.walk(top):
        for name in dirs + files:
            p = os.path.join(d, name)
            st = os.lstat(p)
            body = b""
            if stat.S_ISREG(st.st_mode):
                with open(p, "rb") as f:
                    body = f.read()
            elif stat.S_ISLNK(st.st_mode):
                body = os.readlink(p).encode()
            seen[os.path.relpath(p, top)] = (st.st_mode, body)
    return seen


def as_user(uid):
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]


def in_private_tmp(keep, script, uid):
    """A prefix that runs the launcher as uid in a mount namespace of its own with a
    fresh tmpfs on /tmp (the folder keep, the test's own, moved into it), after script
    (run as root there): nothing done in that /tmp is seen outside."""
    return ["unshare", "-m", "sh", "-c",
            'mount --make-rprivate / && m=$(mktemp -d /run/bkf-keep.XXXXXX) && '
            'mount --bind "$0" "$m" && mount -t tmpfs tmpfs /tmp && mkdir -p "$0" && '
            'mount --move "$m" "$0" && rmdir "$m" && ' + script + ' && exec "$@"',
            keep] + as_user(uid)


class Planted(Case):

    def setUp(self):
        super().setUp()
        self.outside = os.path.join(self.dir, "outside")
        os.makedirs(self.outside)
        with open(os.path.join(self.outside, "precious"), "w") as f:
            f.write("the player's own\n")
        with open(os.path.join(self.outside, "install.log"), "w") as f:
            f.write("the player's own log\n")
        self.before = snapshot(self.outside)

    def untouched(self):
        self.assertEqual(snapshot(self.outside), self.before,
                         "something outside the data folder changed")

    def plain(self, *parts):
        """Asserts that the path under the data folder is a regular file with one link;
        returns its bytes."""
        p = os.path.join(self.home, *parts)
        st = os.lstat(p)
        self.assertTrue(stat.S_ISREG(st.st_mode), p + " is no plain file")
        self.assertEqual(st.st_nlink, 1, p + " has other links")
        with open(p, "rb") as f:
            return f.read()

    def test_links_at_the_names_of_the_logs_and_the_marker(self):
        """install.log a symbolic link to a file of the player's, bkf.log a hard link to
        it, the first-run marker a link to a file that is not there: a build and a game
        later, the player's file is as it was and nothing new is outside; the logs are
        plain files with what the build and the game wrote; the dangling marker was no
        marker, so the game got the first-run options, and the marker is a plain file."""
        logs = os.path.join(self.home, "logs")
        os.makedirs(logs)
        precious = os.path.join(self.outside, "precious")
        os.symlink(precious, os.path.join(logs, "install.log"))
        os.link(precious, os.path.join(logs, "bkf.log"))
        self.before = snapshot(self.outside)
        os.symlink(os.path.join(self.outside, "marker"), os.path.join(self.home, ".launched"))
        la = self.launch(build=BUILDS, game={"exits": [0]})
        self.update_then_build()
        self.screen("ready")
        la.key("Return")
        self.assertEqual(self.ends(), 0)
        self.untouched()
        self.assertEqual(self.plain("logs", "install.log"), self.fake.sent())
        self.assertEqual(self.plain("logs", "bkf.log"), b"game run 1\n")
        self.assertEqual(self.plain(".launched"), b"")
        self.assertEqual(self.fake.records("game")[0]["argv"][-2:], ["--resolution", "native"])

    def test_the_logs_folder_a_link_and_a_rotation_that_fails(self):
        """logs/ a link to a folder of the player's: it is replaced by a folder of its
        own, and the failed build's log goes there. Then bkf.1.log is a folder that is
        not empty, so the rotation cannot move bkf.log, a link to the player's file: the
        game runs, its output goes nowhere, a launcher: line says so, and the old name is
        never written through."""
        os.makedirs(self.home)
        os.symlink(self.outside, os.path.join(self.home, "logs"))
        self.launch(build=BUILDS + "sys.exit(1)\n")
        self.update_then_build()
        self.screen("failed", msg=STOPPED)
        self.quits()
        self.untouched()
        self.assertTrue(stat.S_ISDIR(os.lstat(os.path.join(self.home, "logs")).st_mode))
        self.assertEqual(self.plain("logs", "install.log"), self.fake.sent())

        logs = os.path.join(self.home, "logs")
        os.makedirs(os.path.join(logs, "bkf.1.log", "kept"))
        os.symlink(os.path.join(self.outside, "precious"), os.path.join(logs, "bkf.log"))
        la = self.launch(READY, game={"exits": [3, 0]}, name="player")
        self.screen("ready")
        la.key("Return")
        self.screen("crashed", msg="The game stopped unexpectedly.", logs=0,
                    game_log="bkf.1.log: Is a directory")
        self.assertIn("launcher: %s/bkf.log cannot be written (bkf.1.log: Is a directory); "
                      "the game's output is not kept" % logs, la.output())
        self.assertEqual(len(self.fake.records("game")), 1)
        self.quits()
        self.untouched()
        self.assertTrue(os.path.islink(os.path.join(logs, "bkf.log")))

    def test_a_data_folder_that_is_a_link(self):
        """A data folder moved to another disk, a link in its place: it is used as it
        is, through the link."""
        moved = os.path.join(self.dir, "moved")
        os.makedirs(moved)
        os.symlink(moved, self.home)
        la = self.launch(build=BUILDS, game={"exits": [0]})
        self.update_then_build()
        self.screen("ready")
        la.key("Return")
        self.assertEqual(self.ends(), 0)
        self.assertTrue(os.path.islink(self.home))
        with open(os.path.join(moved, "logs", "install.log"), "rb") as f:
            self.assertEqual(f.read(), self.fake.sent())
        self.untouched()


class SharedMachine(Case):
    """A second account on the machine. Runs as root, the player and the other account
    being user ids with no entry."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: the launcher runs as another user id")
        super().setUp()
        os.chmod(self.dir, 0o777)  # the player's installer keeps its record here
        self.home = os.path.join(self.dir, "player", "data")
        os.makedirs(os.path.dirname(self.home))
        os.chown(os.path.dirname(self.home), PLAYER, PLAYER)
        # A copy of the launcher that the player can reach, and that a fresh /tmp of the
        # test's own still holds: the build tree may be private, or under /tmp itself.
        self.program = os.path.join(self.dir, "brackenfold-launcher")
        shutil.copy(harness.LAUNCHER, self.program)
        os.chmod(self.program, 0o755)

    def launch(self, *args, **kw):
        kw.setdefault("program", self.program)
        return super().launch(*args, **kw)

    def others_cannot_open(self, path):
        r = subprocess.run(as_user(OTHER) + ["python3", "-c", "open(%r)" % path],
                           capture_output=True)
        self.assertNotEqual(r.returncode, 0, "another account opened " + path)
        self.assertIn(b"PermissionError", r.stderr)

    def test_the_lock_in_the_data_folder(self):
        """The launcher makes the data folder (0700) and its lock (0600) in it: another
        account can neither open the lock (to hold it, even for reading) nor enter the
        folder. An older lock that others could read is made private too."""
        la = self.launch(prefix=as_user(PLAYER))
        self.screen("update")
        lock = os.path.join(self.home, ".launcher.lock")
        for path, mode in ((self.home, 0o700), (lock, 0o600)):
            st = os.lstat(path)
            self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (PLAYER, mode), path)
        self.others_cannot_open(lock)
        self.quits()

        os.chmod(lock, 0o644)
        os.chmod(self.home, 0o755)
        self.launch(prefix=as_user(PLAYER), name="second")
        self.screen("update")
        self.assertEqual(stat.S_IMODE(os.lstat(lock).st_mode), 0o600)
        self.others_cannot_open(lock)
        self.quits()

    def test_a_private_tmp_planted_by_another_account(self):
        """The data folder cannot hold the lock (it is root's), so the lock goes to the
        player's private folder under /tmp; another account has made that folder first
        (or a link by its name): the failure screen names it and whose it is, and
        nothing is run. Once it is gone, "Try Again" makes it the player's own (0700)
        with a lock of 0600 in it, and the launcher starts."""
        os.makedirs(self.home)  # root's: the player can write nothing in it
        private = "/tmp/brackenfold-%d" % PLAYER
        plants = {
            "a folder": "mkdir -m 777 %s && chown %d %s" % (private, OTHER, private),
            "a link": "mkdir -m 777 /tmp/theirs && chown -h %d /tmp/theirs && ln -s "
                      "/tmp/theirs %s && chown -h %d %s" % (OTHER, private, OTHER, private),
        }
        for n, (name, plant) in enumerate(plants.items()):
            with self.subTest(plant=name):
                la = self.launch(prefix=in_private_tmp(self.dir, plant, PLAYER),
                                 name="launcher-%d" % n)
                msg = ("No lock can be made to keep a second launcher off the data folder: "
                       "%s belongs to user %d, not to you. Nothing is built or played until "
                       "one can. Mend that and press Try Again." % (private, OTHER))
                self.screen("failed", msg=msg, start_failed=1)
                self.assertEqual(self.fake.records(), [], "something was run")

                tmp = "/proc/%d/root/tmp" % la.pid  # the launcher's own /tmp
                subprocess.run(["rm", "-rf", tmp + "/brackenfold-%d" % PLAYER, tmp + "/theirs"],
                               check=True)
                la.key("Return")
                self.screen("update")
                st = os.lstat(tmp + "/brackenfold-%d" % PLAYER)
                self.assertTrue(stat.S_ISDIR(st.st_mode))
                self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (PLAYER, 0o700))
                locks = os.listdir(tmp + "/brackenfold-%d" % PLAYER)
                self.assertEqual(len(locks), 1)
                st = os.lstat(tmp + "/brackenfold-%d/%s" % (PLAYER, locks[0]))
                self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (PLAYER, 0o600))
                self.assertEqual(os.listdir(self.home), [], "the data folder changed")
                self.quits()
                os.remove(self.fake.rec)


if __name__ == "__main__":
    unittest.main()
