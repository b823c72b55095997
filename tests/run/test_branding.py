"""Branded installers (--icon, --version-info) through the real stub under wine.

sfxpack rewrites its copy of the stub's resource section; the installer must
still be a program that Windows loads and runs to its end, that signs and
verifies, and whose icon and version information Windows itself reads back
(resinfo, a test program of this tree, asks the version and icon functions).
Also here: the window's own title (--caption), and a batch file as the
launched program, the way sfxpack tells vendors to start an .msi.
"""

import json
import unittest
from pathlib import Path

from harness import Hold, RunCase
from pe_image import bitmap_image, icon_file, png_image, read_version, wrestool
from signing import sign_installer, verify_signature

LIBRARY = "Dunzip32.dll"
MTIME = "1700000000"
CAPTION = "MyApp 2.1 Setup (Example Ltd.)"
SHOWN_CAPTIONS = ("SelfExtract", CAPTION, "Error", "Warning", "Application Error")
VERSION = {"ProductName": "MyApp", "CompanyName": "Example Ltd.", "FileVersion": "2.1.0.7",
           "ProductVersion": "2.1", "FileDescription": "MyApp 2.1 setup",
           "LegalCopyright": "\u00a9 2024 Example \u2014 \ud55c\uad6d\uc5b4",
           "OriginalFilename": "MyApp-setup.exe"}


class BrandedInstallerRun(RunCase):
    needs_sfxpack = True

    def setUp(self):
        super().setUp()
        self.folder = self.write_folder(self.case_dir / "dist", {
            "install.exe": self.probe, "data/readme.txt": b"read me\r\n",
            "data/blob.bin": bytes(range(256)) * 512})
        self.images = [bitmap_image(16, 16, (200, 30, 30)), bitmap_image(32, 32, (30, 160, 30)),
                       png_image(256, 256, (30, 30, 200))]
        self.icon = self.case_dir / "app.ico"
        self.icon.write_bytes(icon_file(self.images))
        # The probe holds the run at its launch while the test looks at the windows.
        self.hold = Hold(self.sb, self.case_dir / "release", self)
        self.probe_args = f"--report {self.sb.win_path(self.report)} {self.hold.arg}"

    def pack_dist(self, name: str, *extra, run: str = "install.exe") -> Path:
        return self.pack(name, self.folder, run, "--mtime", MTIME, *extra)

    def branding(self):
        options = ["--icon", self.icon]
        for key, value in VERSION.items():
            options += ["--version-info", f"{key}={value}"]
        return options

    def windows_reads(self, exe: Path) -> dict:
        result = self.sb.run(self.sb.tool("resinfo"), self.sb.win_path(exe), timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return json.loads(result.stdout.decode("utf-8"))

    def assertRanToItsEnd(self, exe: Path, windows: set, console: bool = False):
        code, shown = self.captions_while_held(self.hold, exe, SHOWN_CAPTIONS)
        self.assertEqual(code, 0)
        self.assertEqual(shown, windows)
        self.assertTrue(self.report.is_file(), "the configured program did not run")
        report = json.loads(self.report.read_text(encoding="utf-8"))
        self.assertEqual(report["current_dir"].lower(), self.sb.win_path(self.sb.work_dir).lower())
        if console:
            # A console program's console host (wine's conhost.exe, started by
            # the program in the work folder) outlives it, and the folder it
            # stands in cannot be removed while it runs: only the files go.
            self.assertEqual(self.sb.tree(self.sb.work_dir) if self.sb.work_dir.exists() else {},
                             {})
        else:
            self.assert_folder_gone()
        return report

    # --- cases ---

    def test_branded_installer_is_read_by_windows_signs_and_runs(self):
        args = ["--args", self.probe_args, "--show-window",
                "--message", "Installing MyApp 2.1", *self.branding()]
        packed = self.pack_dist("branded.exe", *args)
        again = self.pack_dist("branded-again.exe", *args)
        self.assertEqual(packed.read_bytes(), again.read_bytes())  # reproducible

        seen = self.windows_reads(packed)
        self.assertEqual(seen["version"]["file"], "2.1.0.7")
        self.assertEqual(seen["version"]["product"], "2.1.0.0")
        self.assertEqual(seen["version"]["translations"], {"040904b0": VERSION})
        self.assertEqual([(i["width"], i["height"]) for i in seen["icons"]],
                         [(16, 16), (32, 32), (256, 256)])
        self.assertEqual(seen["best32"], 2)  # the 32-pixel image, as Explorer would take it
        self.assertEqual(read_version(wrestool(packed, "-x", "-R", "--type=16"))["strings"],
                         VERSION)

        signed = Path(sign_installer(str(packed), str(self.case_dir / "signed.exe"),
                                     str(self.case_dir)))
        ok, output = verify_signature(str(signed), str(self.case_dir))
        self.assertTrue(ok, output)
        self.assertOk(self.sfxpack("--test", signed))
        self.assertEqual(self.windows_reads(signed)["version"], seen["version"])

        report = self.assertRanToItsEnd(signed, {"SelfExtract"})
        self.assertEqual(report["argv"][1:], self.probe_args.split())
        self.assertTrue({"install.exe", "data\\readme.txt", "data\\blob.bin"}
                        <= set(report["files"]), report["files"])
        self.assertEqual((self.sb.system32 / LIBRARY).read_bytes(), self.sb.dunzip.read_bytes())

    def test_caption_is_the_windows_title(self):
        packed = self.pack_dist("caption.exe", "--args", self.probe_args, "--show-window",
                                "--caption", CAPTION)

        def while_held():
            window = self.sb.ui.wait(CAPTION, exe="caption.exe", timeout=30)
            self.sb.screenshot("caption")
            return window

        window, code = self.hold.run(packed, while_held, cwd=self.case_dir)
        self.assertIsNotNone(window, "no window titled " + CAPTION)
        self.assertEqual(window["class"], "TSelfExtract")  # the same window, retitled
        self.assertEqual(code, 0)
        self.assertTrue(self.report.is_file(), "the configured program did not run")
        # Without the key the title stays the built-in one (test_unbranded...).

    def test_unbranded_installer_keeps_the_stub_as_it_is(self):
        packed = self.pack_dist("plain.exe", "--args", self.probe_args)
        stub = self.sb.stub.read_bytes()
        self.assertEqual(packed.read_bytes()[:len(stub)], stub)
        self.assertEqual(self.windows_reads(packed)["version"]["translations"]["040904b0"]
                         ["ProductName"], "SelfExtract")
        self.assertRanToItsEnd(packed, set())

    def test_batch_file_starts_the_program(self):
        # What sfxpack suggests for an .msi: a .cmd beside it that runs msiexec.
        # Here the .cmd starts the probe from its own folder with arguments.
        (self.folder / "install.cmd").write_bytes(
            b'@"%~dp0install.exe" ' + self.probe_args.encode() + b' %*\r\n')
        packed = self.pack_dist("batch.exe", "--args", "from-the-installer", *self.branding(),
                                run="install.cmd")
        report = self.assertRanToItsEnd(packed, set(), console=True)
        self.assertEqual(report["argv"][1:], self.probe_args.split() + ["from-the-installer"])


if __name__ == "__main__":
    unittest.main()
