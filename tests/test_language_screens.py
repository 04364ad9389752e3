"""Every screen in every language of po/LINGUAS fits: each is rendered by the real
launcher's screenshot mode (and the checking screen, and the launcher's own messages on
the failure and crashed screens, by bkf_render). The picture must show no button
reaching past the content's margins (its focus ring included: a mirrored bar grows
rightwards); nothing drawn beyond the outermost faces' rings outside the bar and the
installer's own last line, on either side, since a text that runs there is cut only at
x = 920 (at 40 on a mirrored screen); the working screen's hint ending before the
Cancel button; and a message that stays above the logs line, below which the screen is
the same as with no message. The regions are harness.py's table. The pictures are kept
in $BKF_SHOTS/<lang>/ when that is set, to be looked at.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "window"))

from harness import (BAR, BELOW_MESSAGE, LAST, LAUNCHER, RENDER, RIGHT,  # noqa: E402
                     RIGHT_EDGE, RING, TRACK, read_bmp, ring_runs)

SOURCE = os.path.dirname(HERE)
LOCALEDIR = os.environ.get("BKF_LOCALEDIR", "")
HOME = "/home/player/.local/share/brackenfold"
WORDS = ["setup", "update", "working", "failed", "crashed", "ready"]


def rows(region):
    return range(region[1], region[1] + region[3])


def languages():
    with open(os.path.join(SOURCE, "po", "LINGUAS")) as f:
        return [l.strip() for l in f if l.strip() and not l.startswith("#")]


def catalogue(lang):
    """msgid -> msgstr of po/<lang>.po, read as msgfmt reads it (continued strings)."""
    text = open(os.path.join(SOURCE, "po", lang + ".po"), encoding="utf-8").read()
    out, key, cur = {}, None, None
    for line in text.splitlines() + [""]:
        m = re.match(r'^(msgid|msgstr) "(.*)"$', line)
        if m:
            if m.group(1) == "msgid":
                key, cur = [m.group(2)], "id"
            else:
                val, cur = [m.group(2)], "str"
                out["".join(key)] = val
            continue
        m = re.match(r'^"(.*)"$', line)
        if m and cur == "id":
            key.append(m.group(1))
        elif m and cur == "str":
            out["".join(key)].append(m.group(1))
    unescape = lambda s: s.encode().decode("unicode_escape").encode("latin-1").decode()
    return {unescape(k): unescape("".join(v)) for k, v in out.items() if k}


# The launcher's own messages, with realistic arguments, on the screen that shows them.
MESSAGES = [
    (4, "The installer could not run (%.300s). Reinstalling the app may help.",
     ("/app/venv/bin/python3",)),
    (4, "The build could not start.", ()),
    (4, "The build stopped (exit %d). Its log has the details.", (2,)),
    (4, "The build stopped (signal %d). Its log has the details.", (9,)),
    (4, "The build ended, but its result could not be read. Its log has the details.", ()),
    (4, "The build's output could not be read (%s). The build was stopped.",
     ("Input/output error",)),
    (4, "Setting up needs about 3 GB of free space; %.300s has %llu.%llu GB free.",
     ("/home/player/.local/share", 1, 2)),
    (4, "Brackenfold is already running: another launcher has this game open, or the game "
        "is being played. Close it, then press Try Again.", ()),
    (4, "Setting up needs about 3 GB of free space; %.300s has %llu MB free.",
     ("/home/player/.local/share", 67)),
    (4, "The installer could not be started: %s.", ("Resource temporarily unavailable",)),
    (4, "The installer did not answer in time. Try again; if it keeps happening, "
        "reinstalling the app may help.", ()),
    (4, "The installer ran but did not say whether the game is built. Reinstalling the app "
        "may help.", ()),
    (4, "No home folder was found: HOME is not set, and the system has none for this user. "
        "Set HOME or BKF_HOME.", ()),
    (4, "The path of the data folder is too long: %zu bytes, where the limit is %zu. Set "
        "BKF_HOME to a shorter one.", (1500, 1023)),
    (4, "The path of the app's files (BKF_SHARE) is too long: %zu bytes, where the limit is "
        "%zu.", (1500, 1023)),
    (4, "The path of the Python interpreter (BKF_PYTHON) is too long: %zu bytes, where the "
        "limit is %zu.", (1500, 1023)),
    (6, "The game could not start.", ()),
    (6, "The game could not start: %s.", ("No such file or directory",)),
    (6, "The game stopped unexpectedly.", ()),
]


def cformat(fmt, args):
    """fmt % args for the launcher's C formats (%zu, %llu, %.300s are Python's %d, %s)."""
    return re.sub(r"%(\.\d+)?(zu|llu|d|s)", lambda m: "%s", fmt) % tuple(str(a) for a in args)


def env_for(lang):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": "/tmp",
           "BKF_HOME": HOME, "LANGUAGE": lang, "LANG": lang + ".UTF-8",
           "BKF_LOCALEDIR": LOCALEDIR}
    return env


class Screens(unittest.TestCase):
    def setUp(self):
        self.assertTrue(LAUNCHER and os.path.exists(LAUNCHER), "BKF_LAUNCHER is not set")
        self.assertTrue(os.path.isdir(LOCALEDIR), "BKF_LOCALEDIR names no folder")
        self.tmp = tempfile.mkdtemp(prefix="bkf-lang-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def fits(self, img, what):
        margin = TRACK[0] - RING  # where a ring around a face at the margin starts
        for y in rows(BAR):  # on a mirrored screen the bar grows rightwards
            for x in list(range(0, margin)) + list(range(RIGHT_EDGE + RING + 1, 960)):
                if img.px(x, y) != img.px(0 if x < margin else 959, y):
                    self.fail("%s: a button reaches past the margin (%d, %d)" % (what, x, y))
        for y in range(img.h):
            if y in rows(LAST) or y in rows(BAR):
                continue
            row = [img.px(x, y) for x in range(RIGHT_EDGE + RING + 1, 960)]
            if any(p != row[-1] for p in row):
                self.fail("%s: something runs past the content's right edge at y %d" % (what, y))
            row = [img.px(x, y) for x in range(0, margin - 1)]
            if any(p != row[0] for p in row):
                self.fail("%s: something runs past the content's left edge at y %d" % (what, y))

    def hint_clear_of_cancel(self, img, what):
        """12 pixels beside the Cancel button's ring stay clear: left of it, or right of
        it on a mirrored screen, where the button stands at the left margin."""
        runs = ring_runs(img)
        self.assertEqual(len(runs), 1, "%s: no one focus ring" % what)
        x0, x1 = runs[0]
        beside = range(x1, x1 + 12) if x0 < 480 else range(x0 - 12, x0)
        ref = 959 if x0 < 480 else 20
        for y in rows(RIGHT):
            for x in beside:
                if img.px(x, y) != img.px(ref, y):
                    self.fail("%s: the hint runs into the Cancel button (%d, %d)" % (what, x, y))

    def above_the_logs_line(self, img, empty, what):
        for y in rows(BELOW_MESSAGE):
            if img.data[y * img.w * 3:(y + 1) * img.w * 3] != \
                    empty.data[y * img.w * 3:(y + 1) * img.w * 3]:
                self.fail("%s: the message reaches the logs line at y %d" % (what, y))

    def keep(self, img, lang, name):
        keep = os.environ.get("BKF_SHOTS")
        if keep:
            os.makedirs(os.path.join(keep, lang), exist_ok=True)
            img.save(os.path.join(keep, lang, name + ".png"))

    def shot(self, lang, word):
        out = os.path.join(self.tmp, "shot.bmp")
        env = env_for(lang)
        env.update(BKF_LAUNCHER_SHOT=out, BKF_LAUNCHER_STATE=word)
        r = subprocess.run([LAUNCHER], env=env, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        self.assertEqual(r.stderr, b"", "the catalogue was refused in part")
        return read_bmp(out)

    def render(self, lang, state, msg="", **more):
        out = os.path.join(self.tmp, "render.bmp")
        env = env_for(lang)
        env.update(HR_STATE=str(state), HR_MSG=msg, HR_NEEDS_DISC="1")
        env.update({k: str(v) for k, v in more.items()})
        r = subprocess.run([RENDER, out], env=env, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return read_bmp(out)

    def screens_fit(self, lang):
        english = self.shot("C", "setup")
        tr = catalogue(lang)
        for word in WORDS:
            img = self.shot(lang, word)
            self.keep(img, lang, word)
            self.fits(img, "%s %s" % (lang, word))
            if word == "working":
                self.hint_clear_of_cancel(img, lang + " working")
        img = self.render(lang, 0)
        self.keep(img, lang, "checking")
        self.fits(img, lang + " checking")
        self.assertNotEqual(self.shot(lang, "setup").data, english.data,
                            "%s: the setup screen is in English" % lang)
        for i, (state, fmt, args) in enumerate(MESSAGES):
            msg = cformat(tr.get(fmt) or fmt, args)
            start_failed = int("already running" in fmt or "path of" in fmt or "home" in fmt)
            check = int("The installer" in fmt)
            img = self.render(lang, state, msg, HR_START_FAILED=start_failed, HR_CHECK=check)
            empty = self.render(lang, state, "", HR_START_FAILED=start_failed, HR_CHECK=check)
            what = "%s message %r" % (lang, fmt[:30])
            self.keep(img, lang, "message-%02d" % i)
            self.fits(img, what)
            self.above_the_logs_line(img, empty, what)
        # The cancelling screen, and a crash whose log could not be written.
        img = self.render(lang, 3, HR_CANCELLED=1, HR_STEP_LABEL="Compiling")
        self.keep(img, lang, "cancelling")
        self.fits(img, lang + " cancelling")
        why = cformat(tr.get("it is not a regular file") or "", ())
        img = self.render(lang, 6, tr.get("The game stopped unexpectedly."),
                          HR_GAME_LOG=why, HR_LOGS=0)
        self.keep(img, lang, "crashed-unlogged")
        self.fits(img, lang + " crashed, its log not written")


# One test a language, test_<lang>_fits, so that CTest runs them side by side and a
# language that does not fit is named by its test.
for _lang in languages():
    setattr(Screens, "test_%s_fits" % _lang, lambda self, lang=_lang: self.screens_fit(lang))

if __name__ == "__main__":
    unittest.main()
