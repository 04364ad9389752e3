"""The logs line of the failure and crashed screens, in a real window: pointing at it
or moving the focus onto it (before "Quit" in the order) rings it in gold; pressing it
asks a mock file manager on a private session bus to show that screen's own log
(install.log after a build, bkf.log after the game); Ctrl+C puts the message and the
logs folder on the clipboard. And a launcher at rest on such a screen sleeps: its
threads are switched to a handful of times in a few seconds, not four times a second,
and the news of a new device wakes it."""

import glob
import os
import shutil
import socket
import time
import unittest

from fakes import READY
from harness import GOLD, LEFT, RIGHT, wait_for
from test_session import SessionCase, calls

FM = ("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1")
CLOSE_IN_FRAME_LIB = os.environ.get("BKF_CLOSE_IN_FRAME_LIB", "")
FAILS = 'out(b"@error The build broke.\\n")\nsys.exit(1)\n'
LOGS_Y = 222  # the logs line's top under a short message


def logs_ringed(img):
    """Whether gold stands on the row just above the logs line, where its ring runs."""
    return img is not None and any(img.px(x, LOGS_Y - 5) == GOLD for x in range(48, 200))


def switches(pid):
    """Context switches of all of a process's threads so far."""
    n = 0
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            with open(status) as f:
                for line in f:
                    if "ctxt_switches" in line:
                        n += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return n


class LogsLine(SessionCase):

    def file_manager(self):
        log = self.session.mock(FM[0], FM[1], FM[0], name=FM[0])
        self.session.add_method(FM[0], FM[1], FM[0], "ShowItems", "ass", "", "")
        return log

    def failed(self):
        self.launch_on_buses(FAILS)
        self.update_then_build()
        return self.screen("failed", msg="The build broke.")

    def shown(self, log, name):
        uri = "file://" + os.path.join(self.home, "logs", name)
        wait_for(lambda: any(uri in ln for ln in calls(log, "ShowItems")), 10, 0.05,
                 "ShowItems of " + name)

    def ringed(self, want=True):
        return wait_for(lambda: (lambda img: img if img is not None and
                                 logs_ringed(img) == want else None)(self.la.grab()),
                        10, 0.05, "the logs line %sringed" % ("" if want else "not "))

    def test_focus_order_and_pressing_shows_install_log(self):
        """Up from "Quit" goes to the logs line and no further; Tab from it to "Quit";
        the default focus leaves it unringed; Return on it shows install.log."""
        log = self.file_manager()
        img = self.failed()
        self.assertFalse(logs_ringed(img), "the default focus rings the logs line")
        self.la.key("Up")
        self.focused("left")
        self.la.key("Up")
        img = self.ringed()
        self.assertFalse(any(img.px(x, RIGHT[1] - 2) == GOLD for x in range(0, 960)),
                         "a button keeps its ring beside the logs line's")
        self.la.key("Up", "Left")  # nothing before it
        self.ringed()
        self.la.key("Tab")
        self.focused("left")
        self.la.key("Up", "Return")
        self.shown(log, "install.log")
        self.assertEqual(len(calls(log, "ShowItems")), 1)
        self.la.key("Right", "Right")
        self.focused("right")

    def test_pointing_and_clicking(self):
        """The pointer on the logs line rings it; a click shows install.log; the pointer
        on a button moves the ring back there."""
        log = self.file_manager()
        self.failed()
        self.la.move(100, LOGS_Y + 8)
        self.ringed()
        self.la.click(100, LOGS_Y + 8)
        self.shown(log, "install.log")
        x, y, w, h = LEFT
        self.la.move(x + w // 2, y + h // 2)
        self.ringed(False)
        self.focused("left")

    def test_crashed_screen_shows_bkf_log(self):
        """On the crashed screen the same line shows the game's own log."""
        log = self.file_manager()
        e = dict(self.session.env(), **self.system.env())
        self.launch(READY, env=e, game={"exits": [3]})
        self.screen("ready")
        self.la.key("Return")
        self.screen("crashed", msg="The game stopped unexpectedly.")
        self.la.key("Left", "Left", "space")
        self.shown(log, "bkf.log")

    def test_ctrl_c_copies_message_and_logs_folder(self):
        """Ctrl+C puts the message and the logs folder, a line each, on the clipboard;
        a plain c does nothing."""
        self.failed()
        self.la.key("c", "ctrl+c")
        want = "The build broke.\n%s\n" % os.path.join(self.home, "logs")

        def clip():
            r = self.display.run(["xclip", "-o", "-selection", "clipboard"], timeout=10)
            return r is not None and r.returncode == 0 and r.stdout.decode() == want
        wait_for(clip, 10, 0.1, "the clipboard to hold the message and the folder")

    def test_at_rest_it_sleeps(self):
        """On the failure screen, nothing moving and no controller, the launcher is
        switched to at most twice in 3 seconds (at 4 wakes a second it would be 12 and
        more with the X server's round trips, and 3 at one a second); then a key still
        wakes it, and so does SIGTERM, which ends it."""
        self.failed()
        pid = self.la.proc.pid
        time.sleep(0.5)  # the last frame and the bus's answers settle
        before = switches(pid)
        time.sleep(3)
        self.assertLessEqual(switches(pid) - before, 2)
        self.la.key("Up")
        self.focused("left")
        time.sleep(0.5)
        self.la.terminate()  # SIGTERM, a quit, reaches the sleeping launcher too
        self.assertEqual(self.ends(), 0)

    def test_a_close_while_a_frame_is_drawn(self):
        """SIGTERM that comes while a frame is drawn, after the loop looked for a close
        and before it sleeps, ends the launcher at once, not at the next event (none
        comes here): a preloaded library sends it from inside the frame that the move
        of the pointer onto "Quit" draws."""
        if not os.path.exists(CLOSE_IN_FRAME_LIB):
            self.skipTest("the preloaded library is not built")
        # A copy in the test's own folder: LD_PRELOAD takes no path with a space in it.
        lib = os.path.join(self.dir, "close_in_frame.so")
        shutil.copy(CLOSE_IN_FRAME_LIB, lib)
        flag = os.path.join(self.dir, "close-in-frame")
        self.launch(READY, game={}, env={"LD_PRELOAD": lib, "BKF_CLOSE_IN_FRAME": flag})
        self.screen("ready")
        self.la.move(300, 300)  # the pointer comes in, off the buttons: no frame
        time.sleep(0.5)
        open(flag, "w").close()
        # One motion, so that no event after it wakes the loop.
        self.display.xdo("mousemove", "--window", self.la.window(), LEFT[0] + LEFT[2] // 2,
                         LEFT[1] + LEFT[3] // 2)
        wait_for(lambda: not os.path.exists(flag), 10, 0.05, "the frame that sends SIGTERM")
        self.assertEqual(self.ends(10), 0)

    def test_a_new_device_wakes_it(self):
        """udev's announcement of a new device (here a made-up one, on the kernel's
        netlink group that udev announces on) wakes the sleeping launcher, so that SDL
        reads it and finds a new controller; then it sleeps again. Sending there needs
        root."""
        self.failed()
        pid = self.la.proc.pid
        s = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, 15)  # KOBJECT_UEVENT
        self.addCleanup(s.close)
        s.bind((0, 0))
        time.sleep(0.5)
        before = switches(pid)
        try:
            s.sendto(b"libudev\0not a device", (0, 2))
        except PermissionError:
            self.skipTest("only root may announce on udev's netlink group")
        wait_for(lambda: switches(pid) > before, 5, 0.05, "the launcher to wake")
        time.sleep(0.5)
        woke = switches(pid)
        time.sleep(2)
        self.assertLessEqual(switches(pid) - woke, 2, "it did not sleep again")
        self.la.key("Up")
        self.focused("left")


if __name__ == "__main__":
    unittest.main()
