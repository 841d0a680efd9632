#!/usr/bin/env python3
"""The Debian package as a user would get it: unpacked into an empty root, it holds the program,
its licence, a desktop entry that names the program and its icon, and the icon at 32, 128 and
256 px; the program started from there shows its window and closes with 0.  lintian, where it is
installed, reports no error.  Runs under the X server of scripts/test-env.sh.
Usage: package_test.py PACKAGE_FOLDER CLOSE_REQUEST"""
import configparser
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import display

PACKAGE_FOLDER, CLOSE_REQUEST = sys.argv[1:3]


def the_package():
    found = glob.glob(os.path.join(PACKAGE_FOLDER, "tavilorne-surface_*.deb"))
    if len(found) != 1:
        raise AssertionError(f"expected one package in {PACKAGE_FOLDER}, found {found}")
    return found[0]


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.package = the_package()
        cls.root = tempfile.mkdtemp(prefix="tavilorne-package-")
        cls.installed = os.path.join(cls.root, "installed")
        subprocess.run(["dpkg-deb", "-x", cls.package, cls.installed], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.installed, relative)

    def test_it_holds_the_program_its_licence_entry_and_icons(self):
        self.assertTrue(os.access(self.path("usr/bin/tavilorne-surface"), os.X_OK))
        with open(self.path("usr/share/doc/tavilorne-surface/copyright")) as licence:
            self.assertIn("Tavilorne Surface", licence.read())
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.path("usr/share/applications/tavilorne-surface.desktop"))
        desktop = entry["Desktop Entry"]
        self.assertEqual(desktop["Name"], "Tavilorne Surface")
        self.assertEqual(desktop["Type"], "Application")
        self.assertEqual(desktop["Exec"], "tavilorne-surface")
        for size in (32, 128, 256):
            with self.subTest(size=size):
                icon = self.path(f"usr/share/icons/hicolor/{size}x{size}/apps/{desktop['Icon']}.png")
                # Size, a transparent rounded corner and the favicon's red beside the first track.
                out = subprocess.run(
                    ["convert", icon, "-format", "%w %h %[pixel:p{0,0}] %[hex:p{" f"{size // 8},{size // 2}" "}]",
                     "info:"], capture_output=True, text=True, check=True).stdout.split()
                self.assertEqual(out[:2], [str(size), str(size)])
                self.assertIn("(0,0,0,0)", out[2].replace("srgba", "").replace("rgba", ""))
                self.assertTrue(out[3].upper().startswith("E53935"), out[3])

    def test_lintian_reports_no_error(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed")
        report = subprocess.run(["lintian", "--no-tag-display-limit", self.package],
                                capture_output=True, text=True)
        errors = [line for line in report.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], report.stdout)

    def test_the_unpacked_program_shows_its_window_and_closes_with_zero(self):
        home = tempfile.mkdtemp(dir=self.root)
        process = subprocess.Popen([self.path("usr/bin/tavilorne-surface")], env=display.fresh_environment(home),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = display.visible_window(40)
            self.assertIsNotNone(window, "the unpacked program never showed its window")
            subprocess.run([CLOSE_REQUEST, window], check=True)
            self.assertEqual(process.wait(timeout=15), 0)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
