"""Every script drawn with a face that has its letters, laid out as its readers read it.
The small catalogues of tests/scripts (Simplified Chinese, Japanese, Thai, Arabic) are
compiled into a locale folder of the test's own, and the real launcher's screenshot mode
and bkf_render draw with them:
- no text is drawn as boxes: tesseract, with the language's pack, reads the title back;
- with a fontconfig configuration that has no face for Chinese (FONTCONFIG_FILE), the
  Chinese setup screen is the English one, pixel for pixel, and one line on standard
  error says which language fell back and which font and package would bring it;
- every script on the working and failure screens with long step labels, installer
  lines, paths and messages: no text runs past its edge (40 pixels in from the canvas's
  side: 920 on a left-to-right screen, 40 on a mirrored one), nor past the margin beside
  the bar; the Arabic screens are mirrored: the forward button at the left and focused,
  the bar filled from the right.
The pictures are kept in $BKF_SHOTS/scripts/ when that is set, to be looked at.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "window"))

from harness import (BAR, GOLD, LAUNCHER, RENDER, RING, TRACK_RGB,  # noqa: E402
                     read_bmp)

SCRIPTS = os.path.join(HERE, "scripts")
HOME = "/home/player/.local/share/brackenfold"
# The catalogues of tests/scripts, tesseract's pack for each and the setup screen's title.
LANGS = [("zh_CN", "chi_sim", "安装游戏"), ("ja", "jpn", "ゲームのセットアップ"),
         ("th", "tha", "ติดตั้งเกม"), ("ar", "ara", "إعداد اللعبة")]

PATH = "/home/player/" + "/".join(["a-very-long-folder-name-%02d" % i for i in range(10)])
LONG = {
    "zh_CN": "正在编译游戏的源代码，这一步需要的时间最长，请耐心等待，不要关闭启动器，也不要关闭电脑。"
             "「构建」完成后，按「开始游戏」。",
    "ja": "ゲームのソースコードをコンパイルしています。この手順がいちばん時間がかかります。"
          "「ビルド」が終わるまで、ランチャーを閉じないでください。",
    "th": "กำลังคอมไพล์ซอร์สโค้ดของเกมซึ่งเป็นขั้นตอนที่ใช้เวลานานที่สุดโปรดรอสักครู่และอย่าปิดโปรแกรม"
          "หรือคอมพิวเตอร์ระหว่างที่กำลังสร้างเกมนี้อยู่",
    "ar": "يجري تصريف الشيفرة المصدرية للعبة، وهذه الخطوة هي الأطول، فانتظر قليلًا ولا تغلق المشغّل "
          "ولا الحاسوب حتى ينتهي البناء.",
}


def env_for(lang, localedir):
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": "/tmp",
            "BKF_HOME": HOME, "LANG": lang + ".UTF-8", "BKF_LOCALEDIR": localedir}


def ocr_image(img, rect, path):
    """The rectangle of img, grey, dark on light and twice the size, as a PGM file."""
    x0, y0, w, h = rect
    out = bytearray()
    for y in range(y0, y0 + h):
        row = bytearray()
        for x in range(x0, x0 + w):
            r, g, b = img.px(x, y)
            v = 255 - (r * 299 + g * 587 + b * 114) // 1000
            row += bytes((v, v))
        out += row + row
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (2 * w, 2 * h) + bytes(out))
    return path


class Scripts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.locale = tempfile.mkdtemp(prefix="bkf-scripts-")
        for lang, _, _ in LANGS:
            out = os.path.join(cls.locale, lang, "LC_MESSAGES")
            os.makedirs(out)
            subprocess.run(["msgfmt", "-o", os.path.join(out, "brackenfold-launcher.mo"),
                            os.path.join(SCRIPTS, lang + ".po")], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.locale, True)

    def setUp(self):
        self.assertTrue(LAUNCHER and os.path.exists(LAUNCHER), "BKF_LAUNCHER is not set")
        self.tmp = tempfile.mkdtemp(prefix="bkf-script-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def keep(self, img, name):
        keep = os.environ.get("BKF_SHOTS")
        if keep:
            os.makedirs(os.path.join(keep, "scripts"), exist_ok=True)
            img.save(os.path.join(keep, "scripts", name + ".png"))

    def shot(self, lang, word, **more):
        out = os.path.join(self.tmp, "shot.bmp")
        env = env_for(lang, self.locale)
        env.update(BKF_LAUNCHER_SHOT=out, BKF_LAUNCHER_STATE=word, **more)
        r = subprocess.run([LAUNCHER], env=env, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return read_bmp(out), r.stderr.decode(errors="replace")

    def render(self, lang, state, **fields):
        out = os.path.join(self.tmp, "render.bmp")
        env = env_for(lang, self.locale)
        env.update(HR_STATE=str(state), HR_NEEDS_DISC="1")
        env.update({k: str(v) for k, v in fields.items()})
        r = subprocess.run([RENDER, out], env=env, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        self.assertEqual(r.stderr, b"")
        return read_bmp(out)

    def test_no_text_is_drawn_as_boxes(self):
        if not shutil.which("tesseract"):
            self.skipTest("no tesseract (scripts/deps installs it)")
        packs = subprocess.run(["tesseract", "--list-langs"], capture_output=True,
                               text=True).stdout.split()
        for lang, pack, title in LANGS:
            with self.subTest(lang=lang):
                if pack not in packs:
                    self.skipTest("no tesseract-ocr-%s" % pack.replace("_", "-"))
                img, err = self.shot(lang, "setup")
                self.assertEqual(err, "")
                self.keep(img, lang + "-setup")
                pgm = ocr_image(img, (30, 42, 900, 60), os.path.join(self.tmp, lang + ".pgm"))
                read = subprocess.run(["tesseract", pgm, "-", "-l", pack, "--psm", "7"],
                                      capture_output=True, text=True).stdout
                self.assertEqual("".join(read.split()), "".join(title.split()),
                                 "%s: the title reads %r" % (lang, read))

    def test_without_a_face_for_chinese_english_is_shown(self):
        conf = os.path.join(self.tmp, "fonts.conf")
        with open(conf, "w") as f:
            f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                    "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
                    "<cachedir>%s/cache</cachedir></fontconfig>\n" % self.tmp)
        english, err = self.shot("C", "setup")
        self.assertEqual(err, "")
        for word in ["setup", "working", "failed"]:
            with self.subTest(word=word):
                got, err = self.shot("zh_CN", word, FONTCONFIG_FILE=conf)
                want, _ = self.shot("C", word)
                self.assertTrue(got.same(want), "%s: the screen is not the English one" % word)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith("launcher: "), err)
                for word_ in ["zh_CN", "English", "Noto Sans CJK SC", "fonts-noto-cjk"]:
                    self.assertIn(word_, err)
        # With the fonts of the machine, Chinese is drawn.
        got, err = self.shot("zh_CN", "setup")
        self.assertEqual(err, "")
        self.assertFalse(got.same(english))

    def clear(self, img, what, rtl):
        """Nothing drawn where no text may reach: within 40 pixels of the canvas's side
        where the screen's lines end, nor beyond the focus ring's margin beside the bar
        on the other side."""
        for y in range(img.h):
            ref = img.px(959 if rtl else 0, y)
            xs = list(range(0, 40) if rtl else range(921, 960))
            if BAR[1] <= y < BAR[1] + BAR[3]:
                xs += list(range(960 - 48 + RING + 1, 960) if rtl else range(0, 48 - RING))
            for x in xs:
                if img.px(x, y) != ref:
                    self.fail("%s: something is drawn at (%d, %d)" % (what, x, y))

    def test_long_texts_stay_in_their_room(self):
        rows = []
        for lang, _, _ in LANGS:
            text = LONG[lang]
            rows += [
                (lang, "step label", dict(HR_STATE=3, HR_STEPS=7, HR_STEP=3,
                                          HR_STEP_LABEL=text[:50], HR_PROGRESS="0.25")),
                (lang, "step path", dict(HR_STATE=3, HR_STEPS=0, HR_STEP_LABEL=PATH[:159])),
                (lang, "last line", dict(HR_STATE=3, HR_LAST_LINE=text)),
                (lang, "last path", dict(HR_STATE=3, HR_LAST_LINE="[3/9] " + PATH)),
                (lang, "arabic line", dict(HR_STATE=3, HR_LAST_LINE=LONG["ar"] + LONG["ar"])),
                (lang, "message", dict(HR_STATE=4, HR_MSG=text + " " + PATH)),
                (lang, "crash", dict(HR_STATE=6, HR_MSG=text + text)),
            ]
        for lang, what, fields in rows:
            with self.subTest(lang=lang, what=what):
                state = fields.pop("HR_STATE")
                img = self.render(lang, state, **fields)
                self.keep(img, "%s-%s" % (lang, what.replace(" ", "-")))
                self.clear(img, "%s %s" % (lang, what), lang == "ar")

    def test_arabic_screens_are_mirrored(self):
        img = self.render("ar", 1)
        self.keep(img, "ar-setup-mirrored")
        # The forward button is the left one, focused: its ring at x 44 to 48.
        self.assertEqual(img.px(45, 500), GOLD)
        self.assertNotEqual(img.px(915, 500), GOLD)
        # The title ends at the right margin and leaves the left half clear.
        title = [x for y in range(48, 100) for x in range(960) if img.px(x, y) != img.px(0, y)]
        self.assertTrue(title and max(title) <= 912 and max(title) >= 905, "the title's right end")
        self.assertGreater(min(title), 480)
        # A quarter of the bar, filled from the right.
        img = self.render("ar", 3, HR_PROGRESS="0.25", HR_STEPS=7, HR_STEP=3,
                          HR_STEP_LABEL="Compiling")
        self.keep(img, "ar-working-mirrored")
        self.assertEqual(img.px(911, 166), GOLD)
        self.assertEqual(img.px(912 - 216, 166), GOLD)
        self.assertEqual(img.px(912 - 217, 166), TRACK_RGB)
        self.assertEqual(img.px(48, 166), TRACK_RGB)


if __name__ == "__main__":
    unittest.main()
