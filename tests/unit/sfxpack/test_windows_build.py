"""The Windows build of sfxpack (under wine) gives the same bytes and the
same answers as the host build."""

import os
import unittest

from sfxpack_scratch import FolderScratch, parse_listing, run
from pe_image import bitmap_image, icon_file, png_image  # noqa: E402


class WindowsBuild(FolderScratch):
    """The Windows build of sfxpack (under wine) against the host build."""

    def setUp(self):
        self.windows_sfxpack = os.environ.get("SFX_WIN_SFXPACK")
        if not self.windows_sfxpack:
            self.skipTest("no Windows build of sfxpack given")
        self.emulator = os.environ["SFX_EMULATOR"].split(";")
        super().setUp()

    def test_same_installer_and_listing(self):
        host, windows = self.path("host.exe"), self.path("windows.exe")
        self.assertRuns(run(*self.pack_args(host, "--show-window")))
        # Stub and library default to the ones built beside the Windows sfxpack.
        self.assertRuns(run("-o", windows, "--config", self.config, "--archive", self.archive,
                            "--show-window", program=self.windows_sfxpack,
                            emulator=self.emulator))
        self.assertEqual(self.read(windows), self.read(host))
        listing = self.assertRuns(run("--list", host, program=self.windows_sfxpack,
                                      emulator=self.emulator)).stdout.replace(b"\r\n", b"\n")
        self.assertEqual(parse_listing(listing)["archive data size"],
                         parse_listing(run("--list", host).stdout)["archive data size"])
        # Branding and the pack checks are portable code: the same bytes, the
        # same refusals.
        icon = self.write("app.ico", icon_file([bitmap_image(16, 16, (1, 2, 3)),
                                                png_image(64, 64, (4, 5, 6))]))
        branding = ["--icon", icon, "--version-info", "ProductName=MyApp \u00a9",
                    "--version-info", "FileVersion=1.2.3"]
        self.assertRuns(run(*self.pack_args(host, *branding)))
        self.assertRuns(run("-o", windows, "--config", self.config, "--archive", self.archive,
                            *branding, program=self.windows_sfxpack, emulator=self.emulator))
        self.assertEqual(self.read(windows), self.read(host))
        missing = self.write("missing.cfg", b"[Launch]\r\nFile=setup.exe\r\n")
        refused = run("-o", windows, "--config", missing, "--archive", self.archive,
                      program=self.windows_sfxpack, emulator=self.emulator)
        self.assertEqual(refused.returncode, 2)
        self.assertIn(b'File "setup.exe" is not a file in', refused.stderr)
        refused = run("-o", windows, "--config-name", "a/b", "--config", self.config,
                      "--archive", self.archive, program=self.windows_sfxpack,
                      emulator=self.emulator)
        self.assertEqual(refused.returncode, 2)
        self.assertIn(b"path separator", refused.stderr)

    def test_same_folder_installer(self):
        folders = [("site", self.make_large_folder("site")[0]),
                   ("last", self.make_stored_last_folder("last"))]
        for name, folder in folders:
            host = self.path(name + "-host.exe")
            self.assertRuns(self.pack_folder(folder, host, "--mtime", self.MTIME))
            for threads in ((), ("--threads", "1")):
                with self.subTest(folder=name, threads=threads):
                    windows = self.path(name + "-windows.exe")
                    self.assertRuns(run("-o", windows, "--dir", folder, "--run", "setup.exe",
                                        "--mtime", self.MTIME, *threads,
                                        program=self.windows_sfxpack, emulator=self.emulator))
                    self.assertEqual(self.read(windows), self.read(host))
            self.assertRuns(run("--test", windows, program=self.windows_sfxpack,
                                emulator=self.emulator))


if __name__ == "__main__":
    unittest.main()
