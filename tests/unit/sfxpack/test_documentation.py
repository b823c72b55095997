"""The manual page and the user's guide against sfxpack's own --help, and
the installed files."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from sfxpack_scratch import HERE, SFXPACK


class Documentation(unittest.TestCase):
    """The manual page and the user's guide describe every option that
    --help lists; the page renders cleanly and is installed."""

    ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))

    def options(self):
        usage = subprocess.run([SFXPACK, "--help"], capture_output=True, text=True).stdout
        return sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*|-o)\b", usage)))

    def test_every_option_is_described(self):
        with open(os.path.join(self.ROOT, "man", "sfxpack.1"), encoding="utf-8") as f:
            page = f.read()
        with open(os.path.join(self.ROOT, "docs", "sfxpack.md"), encoding="utf-8") as f:
            guide = f.read()
        options = self.options()
        self.assertIn("--version-info", options)
        for option in options:
            with self.subTest(option):
                self.assertTrue(option.replace("-", "\\-") in page, "not in the manual page")
                self.assertTrue("`" + option in guide, "not in docs/sfxpack.md")

    def test_page_renders_without_warnings(self):
        page = os.path.join(self.ROOT, "man", "sfxpack.1")
        result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                                env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertIn(b"osslsigncode verify -CAfile cert.pem", result.stdout)

    def test_install_puts_the_page_beside_the_program(self):
        build = os.environ.get("SFX_BUILD_DIR")
        if not build:
            self.skipTest("no build tree given")
        prefix = tempfile.mkdtemp(prefix="sfxpack-install-")
        self.addCleanup(shutil.rmtree, prefix, True)
        result = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                                capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        for path in ("bin/sfxpack", "bin/libdunzip.so", "share/man/man1/sfxpack.1"):
            self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
        # The installed sfxpack finds its engine beside it.
        zip_path = os.path.join(prefix, "a.zip")
        with zipfile.ZipFile(zip_path, "w") as z:
            z.writestr("a.txt", "a")
        tested = subprocess.run([os.path.join(prefix, "bin", "sfxpack"), "--test", zip_path],
                                capture_output=True)
        self.assertEqual(tested.returncode, 0, tested.stderr)


if __name__ == "__main__":
    unittest.main()
