"""The launcher on displays of every size and kind: text drawn anew at the output's
scale, with the same letterbox; fullscreen by F11 and Alt+Return and at the start,
under a window manager and without one; the window's class and icon, whose variables
the installer and the game do not inherit; a pointer at rest over a button that the
window appears under takes no focus, at 2x and through Xwayland too; and the Wayland
road in a nested weston, x11 being taken where both are there. The classes are named
Display*, so that ctest -R window.display runs them all."""

import os
import re
import shutil
import time
import unittest

from case import Case
from fakes import READY, UPDATE
from harness import (GOLD, LEFT, Image, complaints, enlarged, picture, shot, wait_for,
                     weston_there)

# A build that runs until it is cancelled; it notes the SIGTERM and ends at once.
ENDLESS = """
on_term(0)
out(b"@step 1 3 Downloading\\n")
hold("never")
"""

HERE = os.path.dirname(os.path.abspath(__file__))
ICON = os.path.join(HERE, "..", "..", "data", "icons", "64", "io.brackenfold.Launcher.png")
APP_ID = "io.brackenfold.Launcher"
CLASS_VARS = ("SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS")

# Where the ready screen's texts lie at 2x (x, y, w, h in output pixels): the title,
# "Ready to play...", and the two labels. Only text differs between a picture drawn at
# 2x and the 1x one pixel-doubled.
TEXT_2X = [(96, 104, 560, 76), (96, 224, 720, 64), (1064, 976, 360, 128),
           (1464, 976, 360, 128)]


def framed(img, w, h, x, y):
    """A w x h picture, black but for img with its top left corner at x, y: a canvas in
    its letterbox."""
    rows = bytearray(w * h * 3)
    for row in range(img.h):
        o = ((y + row) * w + x) * 3
        rows[o:o + img.w * 3] = img.data[row * img.w * 3:(row + 1) * img.w * 3]
    return Image(w, h, bytes(rows))


def crop(img, x, y, w, h):
    return Image(w, h, img.region(x, y, w, h))


def text_difference(a, b):
    """The mean difference of a and b over the texts of the 2x ready screen."""
    return sum(a.mean_difference(b, r) for r in TEXT_2X) / len(TEXT_2X)


def covered(img, x, w):
    """True when the columns x to x + w of img are painted all down (none black) and the
    bars beside them are black: a canvas that covers its part of the window."""
    black = bytes(3)
    for y in range(img.h):
        row = img.data[y * img.w * 3:(y + 1) * img.w * 3]
        if row[:x * 3].strip(b"\0") or row[(x + w) * 3:].strip(b"\0"):
            return False
        i = row.find(black, x * 3, (x + w) * 3)
        while i >= 0 and i % 3:
            i = row.find(black, i + 1, (x + w) * 3)
        if i >= 0:
            return False
    return True


def gold_corner(img):
    """(x, y) of the first pixel of the focus ring's gold in reading order, or None."""
    i = img.data.find(bytes(GOLD))
    while i >= 0 and i % 3:
        i = img.data.find(bytes(GOLD), i + 1)
    return None if i < 0 else (i // 3 % img.w, i // 3 // img.w)


class DisplayScale(Case):
    """A window of twice the canvas's size on a screen large enough for it, and of
    sizes between."""

    xvfb_screen = "2560x1600x24"

    def test_text_is_drawn_at_the_output_scale_in_the_same_letterbox(self):
        one, two = shot("ready", 1), shot("ready", 2)
        # The pictures tell 2x text from 1x text stretched: a renderer that only
        # scaled the 1x picture would show enlarged(one), which differs from two in
        # its texts and nowhere else.
        self.assertGreater(text_difference(two, enlarged(one, 2)), 2.0)
        self.assertTrue(two.same(enlarged(one, 2), skip=TEXT_2X))

        la = self.launch(READY, game={})
        self.screen("ready")
        self.display.xdo("windowmove", la.window(), 0, 0)
        # (window size, where the canvas lies in it, the picture there): wider and
        # taller windows keep the 2x canvas in the middle with black bars beside it,
        # and back at 960x600 the text is the 1x text again.
        for w, h, x, y, want in ((1920, 1200, 0, 0, two), (1920, 1300, 0, 50, two),
                                 (2000, 1200, 40, 0, two), (960, 600, 0, 0, one)):
            self.display.xdo("windowsize", la.window(), w, h)
            la.shows(framed(want, w, h, x, y), name="ready screen in %dx%d" % (w, h))
        # At sizes that are no whole multiple of the canvas's (1.8x, 1.33x, and the
        # shrunk 0.52x and 0.33x of small windows) the canvas covers its part of the
        # window to the last row and column, with no seam between two bands.
        for w, h, x, cw in ((1920, 1080, 96, 1728), (1280, 800, 0, 1280), (500, 312, 0, 499),
                            (320, 200, 0, 320)):
            self.display.xdo("windowsize", la.window(), w, h)
            seen = []

            def painted():
                img = la.grab((w, h))
                seen[:] = [img] if img is not None else seen
                return img is not None and covered(img, x, cw)
            try:
                wait_for(painted, 10, 0.05, "the canvas to cover its part of %dx%d" % (w, h))
            except AssertionError as e:
                raise AssertionError("%s; got %s" % (e, seen[0].save(os.path.join(
                    self.dir, "%dx%d.png" % (w, h))) if seen else "no picture"))
        self.assertIsNone(la.proc.poll())
        self.assertEqual(self.fake.records("game"), [])


class DisplayFullscreen(Case):
    """Under a window manager, which grants or refuses what the launcher asks."""

    def setUp(self):
        super().setUp()
        self.start(["openbox"], name="openbox")
        wait_for(self.managed, 15, 0.05, "openbox to manage the screen")

    def managed(self):
        r = self.display.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], timeout=5)
        return r is not None and b"window id" in r.stdout

    def size_is(self, w, h, at=None):
        """Waits until the launcher's window has size w x h (at the position at, when
        given); returns its geometry."""
        def ok():
            g = self.display.geometry(self.la.window())
            return g if g and g[2:] == (w, h) and (at is None or g[:2] == at) else None
        return wait_for(ok, 10, 0.05, "the window to be %dx%d" % (w, h))

    def fullscreen(self):
        return self.size_is(self.display.width, self.display.height, (0, 0))

    def test_f11_and_alt_return_toggle_back_to_the_earlier_size(self):
        la = self.launch(READY, game={})
        self.screen("ready")
        # Alt+Return (of either Return key) on the ready screen, whose "Play" is
        # focused, must not play.
        for key, w, h in (("F11", 960, 600), ("alt+Return", 960, 600),
                          ("alt+KP_Enter", 960, 600), ("F11", 1040, 650),
                          ("alt+Return", 1040, 650)):
            if (w, h) != (960, 600):
                self.display.xdo("windowsize", la.window(), w, h)
                self.size_is(w, h)
            la.key(key)
            self.fullscreen()
            la.key(key)
            self.size_is(w, h)
        self.display.xdo("windowsize", la.window(), 960, 600)
        self.screen("ready", name="ready screen after fullscreen")
        self.assertEqual(self.fake.records("game"), [])
        # Escape keeps its meaning in fullscreen: on the ready screen it quits.
        la.key("F11")
        self.fullscreen()
        self.quits()
        self.assertEqual(self.fake.records("game"), [])

    def test_escape_in_fullscreen_cancels_a_build_then_quits(self):
        la = self.launch(UPDATE, ENDLESS)
        self.screen("update")
        la.key("F11")
        self.fullscreen()
        la.key("Return")
        build = self.fake.wait_record("build")
        la.key("Escape")
        self.assertEqual(self.fake.wait_record("term")["pid"], build["pid"])
        self.stays(lambda: la.proc.poll() is None, what="Escape during a build quit")
        self.fullscreen()
        self.quits()
        self.assertEqual(len(self.fake.records("build")), 1)

    def test_starts_fullscreen_when_asked_or_under_gamescope(self):
        for env, full in (({"BKF_FULLSCREEN": "1"}, True),
                          ({"XDG_CURRENT_DESKTOP": "gamescope"}, True),
                          ({"XDG_CURRENT_DESKTOP": "KDE:gamescope"}, True),
                          ({"XDG_CURRENT_DESKTOP": "gamescope", "BKF_FULLSCREEN": "0"}, False),
                          ({"XDG_CURRENT_DESKTOP": "KDE"}, False)):
            with self.subTest(env=env):
                # A data folder of its own: a row that failed leaves its launcher on it.
                n = len(self.launchers)
                la = self.launch(READY, env=env, name="launcher-%d" % n,
                                 home=os.path.join(self.dir, "data-%d" % n))
                if full:
                    self.fullscreen()
                    # Out of a fullscreen start, the window gets the canvas's size.
                    la.key("F11")
                    self.size_is(960, 600)
                self.screen("ready", name="ready screen, %s" % env)
                self.quits()


class DisplayUnmanaged(Case):
    """No window manager: SDL alone takes the window to fullscreen and back."""

    def test_f11_twice_gives_the_window_its_picture_back(self):
        # Nothing here resizes the X window, but SDL takes it for as large as the
        # screen while fullscreen; back from it, the launcher sets the earlier size,
        # or SDL would go on drawing for a window of the screen's size.
        la = self.launch(READY, game={})
        self.screen("ready")
        la.key("F11")
        wait_for(lambda: not (lambda img: img is not None and img.same(
            picture("ready", self.home)))(la.grab()), 10, 0.05, "the fullscreen picture")
        la.key("F11")
        self.screen("ready", name="ready screen after F11 twice")
        self.quits()
        self.assertEqual(self.fake.records("game"), [])


class DisplayIdentity(Case):

    def xprop(self, *args):
        r = self.display.run(["xprop", "-id", self.la.window()] + list(args))
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.decode()

    def test_class_and_icon_of_the_window(self):
        self.launch(READY)
        self.screen("ready")
        self.assertEqual(self.xprop("WM_CLASS"),
                         'WM_CLASS(STRING) = "%s", "%s"\n' % (APP_ID, APP_ID))
        # _NET_WM_ICON: width, height, then a 0xAARRGGBB word a pixel, top row first.
        words = [int(v) for v in re.findall(r"\d+", self.xprop(
            "-notype", "-f", "_NET_WM_ICON", "32c", " = $0+\n", "_NET_WM_ICON"))]
        self.assertEqual(words[:2], [64, 64])
        self.assertEqual(len(words), 2 + 64 * 64)
        if shutil.which("convert"):
            r = self.display.run(["convert", ICON, "-depth", "8", "rgba:-"])
            png = r.stdout
            self.assertEqual(len(png), 64 * 64 * 4)
            argb = [png[i + 3] << 24 | png[i] << 16 | png[i + 1] << 8 | png[i + 2]
                    for i in range(0, len(png), 4)]
            self.assertEqual(words[2:], argb, "the icon is not the 64x64 one of data/icons")

    def test_children_do_not_inherit_the_class_variables(self):
        # The player's own class is the window's, and stays in the game's environment;
        # the ones the launcher set for itself are gone. An empty one is no class: the
        # window has the launcher's, and the game gets the empty one back.
        for mine, cls in (({}, APP_ID), ({"SDL_VIDEO_X11_WMCLASS": "Player.Class"},
                                         "Player.Class"),
                          ({"SDL_VIDEO_X11_WMCLASS": "", "SDL_VIDEO_WAYLAND_WMCLASS": ""},
                           APP_ID)):
            with self.subTest(mine=mine):
                n = len(self.launchers)
                self.launch(READY, game={}, env=mine, name="launcher-%d" % n,
                            home=os.path.join(self.dir, "data-%d" % n))
                self.screen("ready")
                self.assertIn('"%s", "%s"' % (cls, cls), self.xprop("WM_CLASS"))
                self.la.key("Return")
                game = self.fake.wait_record("game", n + 1)
                status = self.fake.records("status")[n]
                for rec in (status, game):
                    self.assertEqual({k: rec["environ"].get(k) for k in CLASS_VARS},
                                     {k: mine.get(k) for k in CLASS_VARS}, rec["kind"])
                self.assertEqual(self.ends(), 0)


def subsampled(img, k):
    """Every k-th pixel of every k-th row of img: a k-times picture's flat parts (faces,
    the ring) where the 1x picture has them."""
    w, h = img.w // k, img.h // k
    rows = bytearray(w * h * 3)
    for y in range(h):
        row = img.data[y * k * img.w * 3:(y * k * img.w + img.w) * 3]
        for c in range(3):
            rows[y * w * 3 + c:(y + 1) * w * 3:3] = row[c::3 * k]
    return Image(w, h, bytes(rows))


# Motion that comes within 150 ms of a change of the window's place or size is taken
# for the pointer's new place, not the player's move, and so is the first one that
# moves after it: a test's real move waits longer and moves twice.
SETTLE = 0.4


class DisplayPointer(Case):
    """A pointer that rests on "Quit" as the window comes under it takes no focus; the
    player's move of a single pixel after that does, at every scale."""

    scale = 1

    def grab(self):
        """The window's picture at the canvas's size (its flat parts)."""
        k = self.scale
        img = self.la.grab((960 * k, 600 * k))
        return img if img is None or k == 1 else subsampled(img, k)

    def test_window_moved_under_a_resting_pointer_takes_no_focus(self):
        k = self.scale
        la = self.launch(READY, game={"exits": [3]})
        self.screen("ready")
        if k > 1:
            self.display.xdo("windowmove", la.window(), 0, 0)
            self.display.xdo("windowsize", la.window(), 960 * k, 600 * k)
            la.shows(shot("ready", k), name="ready screen at %dx" % k)
        x, y, _, _ = self.display.geometry(la.window())
        # The window moves down to the screen's bottom edge, under a pointer that was
        # below it all along and now rests on "Quit": the crossing gives SDL a motion
        # with no relative move.
        to_y = self.display.height - 600 * k
        qx, qy = (LEFT[0] + LEFT[2] // 2) * k, (LEFT[1] + LEFT[3] // 2) * k
        self.assertGreater(to_y + qy, y + 600 * k, "the pointer would start on the window")
        self.display.xdo("mousemove", x + qx, to_y + qy)
        self.display.xdo("windowmove", la.window(), x, to_y)
        wait_for(lambda: (self.display.geometry(la.window()) or ())[:2] == (x, to_y), 10,
                 0.05, "the window to move")
        self.stays(lambda: self.is_focused(self.grab(), "right"),
                   what="the pointer at rest took the focus to \"Quit\"")
        la.key("Return")
        self.fake.wait_record("game")
        # The game stops unexpectedly: the window comes back under the pointer, which
        # is on "Quit" there too, and the player's move of it by a pixel and another
        # (a canvas pixel at 2x) chooses "Quit".
        if k == 1:
            self.screen("crashed", msg="The game stopped unexpectedly.")
        else:
            line = (0, 100 * k, 960 * k, 50 * k)  # "The game stopped unexpectedly."
            la.shows(shot("crashed", k), rects=[line], name="crashed screen at %dx" % k)
        time.sleep(SETTLE)
        for _ in range(2):  # the first motion after the window came back is its place
            self.display.xdo("mousemove_relative", "--", 1, 0)
        wait_for(lambda: self.is_focused(self.grab(), "left"), 10, 0.05,
                 "the move to focus \"Quit\"")
        la.key("Return")
        self.assertEqual(self.ends(), 0)
        self.assertEqual(len(self.fake.records("game")), 1)


class DisplayPointer2x(DisplayPointer):
    """The same in a window of twice the canvas's size."""

    xvfb_screen = "2560x1600x24"
    scale = 2


@unittest.skipUnless(weston_there(), "weston with its x11 backend is not installed")
class DisplayWayland(Case):
    """The launcher as a client of a weston that runs in a window of the Xvfb."""

    xvfb_screen = "2560x1600x24"
    SOCKET = "wayland-bkf"

    def wayland(self, display=None, **env):
        """The environment of a Wayland client of this weston; the X display stays only
        when display is the X server's name. The renderer is the launcher's own choice."""
        e = {"WAYLAND_DISPLAY": self.SOCKET, "XDG_RUNTIME_DIR": self.run_dir,
             "DISPLAY": display, "SDL_VIDEODRIVER": "wayland", "SDL_RENDER_DRIVER": None,
             "WAYLAND_DEBUG": "1"}
        e.update(env)
        return e

    def output(self):
        return self.display.grab(self.output_win)

    def app_id_set(self):
        return re.search(r'xdg_toplevel@\d+\.set_app_id\("%s"\)' % re.escape(APP_ID),
                         self.la.output())

    def pointer_at(self, x, y):
        """Whether weston draws its pointer at (x, y) of its output: the arrow's black
        outline lies just below and right of that point. Nothing else there is black,
        neither weston's background nor a screen of the launcher."""
        img = self.output()
        if img is None or x + 24 > img.w or y + 32 > img.h:
            return False
        return any(img.px(i, j) == (0, 0, 0) for j in range(max(y - 2, 0), y + 32)
                   for i in range(max(x - 2, 0), x + 24))

    def ring(self):
        """Where the focus ring starts in weston's output, once the screen shows one."""
        img = self.output()
        return gold_corner(img) if img is not None else None

    def keys(self, *names):
        for n in names:
            self.display.xdo("key", n)

    def test_app_id_keys_and_close(self):
        self.weston()
        la = self.launch(READY, game={}, env=self.wayland())
        wait_for(self.app_id_set, 20, 0.05, "set_app_id(\"%s\")" % APP_ID)
        play = wait_for(self.ring, 20, 0.05, "the ready screen in weston")
        # Left moves the ring onto "Quit" (200 pixels to the left), and Return quits.
        self.keys("Left")
        wait_for(lambda: (lambda r: r and r[0] < play[0] - 100)(self.ring()), 10, 0.05,
                 "the focus to move to \"Quit\"")
        self.keys("Return")
        self.assertEqual(self.ends(), 0)
        self.assertEqual(self.fake.records("game"), [])
        # Closing: the SIGTERM of a session's end reaches it as a quit.
        la = self.launch(READY, game={}, env=self.wayland(), name="launcher-closed")
        wait_for(self.ring, 20, 0.05, "the ready screen in weston")
        la.terminate()
        self.assertEqual(self.ends(), 0)
        self.assertEqual(complaints(la.output()), [])

    def test_text_at_the_output_scale(self):
        self.weston(scale=2)
        self.launch(READY, game={}, env=self.wayland(WAYLAND_DEBUG=None))
        two, big = shot("ready", 2), enlarged(shot("ready", 1), 2)
        last = {}

        def sharp():
            # The ring of "Play" starts 4 pixels up and left of the button (732, 488):
            # that places the canvas in the output, below the title bar that libdecor
            # draws. The first frames may be 1x ones that weston enlarges, until the
            # launcher learns the output's scale.
            img = self.output()
            corner = gold_corner(img) if img is not None else None
            if corner is None:
                return False
            x, y = corner[0] - 2 * 728, corner[1] - 2 * 484
            if x < 0 or y < 0 or x + 1920 > img.w or y + 1200 > img.h:
                return False
            got = crop(img, x, y, 1920, 1200)
            last.update(got=got, near=text_difference(got, two),
                        far=text_difference(got, big))
            return last["near"] < last["far"] / 4
        try:
            wait_for(sharp, 20, 0.1, "2x text in weston's output")
        except AssertionError:
            if not last:
                raise
            raise AssertionError("the text is no 2x text: %.2f from 2x, %.2f from 1x "
                                 "enlarged; got %s" % (last["near"], last["far"], last[
                                     "got"].save(os.path.join(self.dir, "weston-2x.png"))))

    def test_xwayland_fullscreen_under_a_resting_pointer_takes_no_focus(self):
        # X11 through Xwayland, the launcher's road on a Wayland desktop. Going
        # fullscreen under a pointer that rests where "Quit" then lies gives a motion
        # with no relative move, then some ms later a real one onto "Quit": by F11 from
        # the window and by a start under a game-mode compositor, the focus stays on
        # "Play", and Return plays.
        if not shutil.which("Xwayland"):
            self.skipTest("Xwayland is not installed")
        self.weston(w=1920, h=1200, xwayland=True)
        on_play, on_quit = (2 * 728, 2 * 484), (2 * 528, 2 * 484)  # the ring's corner, 2x
        qx, qy = (LEFT[0] + LEFT[2] // 2) * 2, (LEFT[1] + LEFT[3] // 2) * 2

        def x11(*args):
            r = self.display.run(["xdotool"] + list(args), env={"DISPLAY": self.xwayland})
            self.assertTrue(r is not None and r.returncode == 0, "xdotool %s" % (args,))

        def point(x, y):
            self.display.xdo("mousemove", "--window", self.output_win, x, y)
            time.sleep(0.1)

        def rest(x, y):
            # Weston takes the X pointer's moves in its own time, later still on a busy
            # machine: the pointer rests once weston draws it there, and not before.
            point(x, y)
            wait_for(lambda: self.pointer_at(x, y), 20, 0.05, "weston's pointer at rest")

        for n, (how, env) in enumerate((("F11", {}),
                                        ("start", {"XDG_CURRENT_DESKTOP": "gamescope"}))):
            with self.subTest(how=how):
                # Weston moves its pointer by the X pointer's moves, and learns where
                # it is only at the output's corners, where it stops.
                for x, y in ((1919, 1199), (0, 0), (1919, 1199), (0, 0)):
                    point(x, y)
                rest(qx, qy)
                # SDL's log of every event it queues shows, when this fails, what came.
                env.update(DISPLAY=self.xwayland, XDG_RUNTIME_DIR=self.run_dir,
                           SDL_EVENT_LOGGING="2")
                la = self.launch(READY, game={}, env=env, name="launcher-%d" % n,
                                 home=os.path.join(self.dir, "data-%d" % n))
                if how == "F11":
                    # The pointer crosses the window, off its buttons, and comes to
                    # rest outside it, or on it off the buttons, where "Quit" lands.
                    wx, wy = wait_for(self.ring, 20, 0.05, "the window in weston")
                    wx, wy = wx - 728, wy - 484
                    for x, y in ((wx + 300, wy + 300), (wx + 310, wy + 305)):
                        point(x, y)
                    rest(qx, next(y for y in (qy, 980, 1100)
                                  if not (wx + 528 <= qx < wx + 916 and wy + 484 <= y < wy + 556)))
                    time.sleep(SETTLE)
                    x11("key", "F11")
                # On its way to fullscreen the window may show a frame or two at other
                # places (weston's window manager takes it through a windowed size):
                # those are no focus on "Quit"; the ring ends up on "Play" and stays.
                def on():
                    r = self.ring()
                    return r in (on_play, on_quit) and r
                self.assertEqual(wait_for(on, 20, 0.05, "the fullscreen ready screen"),
                                 on_play, "the resting pointer took the focus to \"Quit\"")
                self.stays(lambda: self.ring() != on_quit, seconds=1,
                           what="the resting pointer took the focus to \"Quit\"")
                self.assertEqual(wait_for(on, 20, 0.05, "the fullscreen ready screen"),
                                 on_play, "the resting pointer took the focus to \"Quit\"")
                x11("key", "Return")
                self.fake.wait_record("game", n + 1)
                self.assertEqual(self.ends(), 0)
                self.assertEqual(complaints(la.output()), [])

    def test_x11_is_taken_where_both_are_there(self):
        self.weston()
        la = self.launch(READY, game={}, env=self.wayland(display=self.display.name,
                                                          SDL_VIDEODRIVER=None))
        self.screen("ready")
        self.quits()
        self.assertNotIn("xdg_toplevel", la.output())
        img = self.output()
        self.assertIsNotNone(img, "no picture of weston's output")
        self.assertIsNone(gold_corner(img), "a window appeared in weston")


if __name__ == "__main__":
    unittest.main()
