"""scripts/demo without a display: the whole road by itself under Xvfb, told screen by
screen and saved as pictures; when there is no Xvfb either, one line that says so and a
failing exit status; and a road on which nothing new comes gives up."""

import os
import re
import shutil
import subprocess
import tempfile
import sys
import unittest

import harness

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEMO = os.path.join(ROOT, "scripts", "demo")
SCRIPTS = os.path.join(ROOT, "scripts")


class DemoScript(unittest.TestCase):

    def run_demo(self, *args, **env):
        d = tempfile.mkdtemp(prefix="bkf-demo-script-")
        self.addCleanup(shutil.rmtree, d, True)
        e = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        e.update(BKF_LAUNCHER=harness.LAUNCHER, BKF_BUILD_DIR=d, BKF_DEMO_SECONDS="0")
        e.update(env)
        r = subprocess.run([DEMO] + list(args), env=e, capture_output=True, timeout=240,
                           stdin=subprocess.DEVNULL)
        return r, d

    def test_no_display_and_no_xvfb_is_one_line(self):
        r, d = self.run_demo(BKF_XVFB="/nonexistent/Xvfb")
        text = (r.stdout + r.stderr).decode()
        self.assertNotEqual(r.returncode, 0)
        self.assertEqual(len(text.splitlines()), 1, text)
        self.assertIn("no display", text)

    def test_options_that_say_opposite_things(self):
        for args in (("--fresh", "--keep"), ("--keep", "--fresh"), ("--bogus",)):
            with self.subTest(args=args):
                r, d = self.run_demo(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertFalse(os.listdir(d), "the demo started")

    def test_the_whole_road_by_itself(self):
        r, d = self.run_demo("--", "--status", "0")
        text = r.stdout.decode()
        self.assertEqual(r.returncode, 0, text + r.stderr.decode())
        said = re.findall(r"^ +\d+\.\d s  (\w+)", text, re.M)
        # The checking screen can pass between two looks on a loaded machine.
        self.assertEqual([s for s in said if s != "checking"][:1], ["setup"])
        self.assertEqual([s for s in said if s not in ("checking", "setup", "working")],
                         ["ready", "game", "end"], text)
        self.assertIn("working", said)
        self.assertRegex(text, r"end: the launcher's exit status is 0\n")
        pngs = sorted(os.listdir(os.path.join(d, "demo")))
        for name in ("setup", "working", "ready", "game"):
            self.assertTrue(any(p.endswith("-%s.png" % name) for p in pngs), pngs)
        # The game got --seconds 3 and the arguments given after "--".
        with open(os.path.join(d, "demo-home", "logs", "bkf.log")) as f:
            log = f.read()
        self.assertIn("argv[6]: --seconds\nargv[7]: 3\nargv[8]: --status\nargv[9]: 0\n", log)

    def test_the_road_gives_up_when_nothing_comes(self):
        """A launcher that never shows a window: the road gives up once nothing new has
        come for its limit (here 2 s), with exit status 1."""
        d = tempfile.mkdtemp(prefix="bkf-demo-road-")
        self.addCleanup(shutil.rmtree, d, True)
        silent = harness.write_program(os.path.join(d, "launcher"), "#!/bin/sh\nexec sleep 60\n")
        e = dict(os.environ, BKF_LAUNCHER=silent, BKF_RENDER=harness.RENDER,
                 BKF_SHARE=d, BKF_PYTHON=harness.PYTHON, BKF_HOME=os.path.join(d, "home"))
        e.pop("DISPLAY", None)
        road = ("import sys; sys.path.insert(0, sys.argv[1]); import demo_road; "
                "demo_road.STUCK = 2; sys.exit(demo_road.main(sys.argv[1:]))")
        r = subprocess.run([sys.executable, "-c", road, SCRIPTS, d], env=e,
                           capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        text = r.stdout.decode()
        self.assertEqual(r.returncode, 1, text + r.stderr.decode())
        self.assertRegex(text, r"nothing new for 2 s since the start; giving up\n")


if __name__ == "__main__":
    unittest.main()
