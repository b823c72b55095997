"""Installers packed with sfxpack --method lzma, through the real stub.

The folder (text, a Windows image, bytes that do not compress, a file of
several megabytes, an empty file and folder) is packed as a vendor packs it;
the probe (install.exe) holds the run at its launch, and the test compares
the work folder on the disk with the folder, file by file.

The library in the system folder decides which engine a run uses: one of
the releases before LZMA members (tests/win/engine/before-lzma, version
0.1.0, built without the LZMA decoder) is older than the carried one, so an
LZMA installer uses its own copy from the work folder and extracts. That
this library cannot read the archive shows in the control: an installer
that carries it extracts nothing and launches nothing.
"""

import json
import random
import unittest
from pathlib import Path

from harness import Hold, Sandbox, pack_folder

LIBRARY = "Dunzip32.dll"
CARRIED = "Dunzip32\x7f.dll"
# stub/ExitCodes.h: 100 + the engine's DUNZIP_ERR_UNSUPPORTED (unzip/DunzipApi.h).
METHOD_UNSUPPORTED = 104
CAPTION = "SelfExtract"


def folder_files(probe):
    rng = random.Random(24)
    text = "".join("line %d of the installer's read-me\r\n" % i for i in range(40000)).encode()
    return {
        "install.exe": probe,
        "readme.txt": text,
        "bin/tool.dll": b"MZ" + bytes(range(256)) * 3000,
        "bin/data/noise.bin": rng.randbytes(300 * 1024),
        # Several of the decoder's chunks, and minor reports.
        "bin/data/large.dat": text * 4 + rng.randbytes(4096),
        "empty.txt": b"",
    }


class LzmaInstallerRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.files = folder_files(cls.sb.tool_bytes("probe"))
        cls.before_lzma = (cls.sb.tool("probe").parents[2] / "win/engine/before-lzma"
                           / LIBRARY).read_bytes()

    def setUp(self):
        self.case_dir = self.sb.begin_case(self)
        self.folder = self.case_dir / "folder"
        for name, data in self.files.items():
            path = self.folder / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
        (self.folder / "empty-folder").mkdir()
        self.report = self.case_dir / "report.json"
        self.hold = Hold(self.sb, self.case_dir / "release", self)
        self.installed = self.sb.system32 / LIBRARY

    def installer(self, *options):
        return pack_folder(self.case_dir / "setup.exe", self.folder, "install.exe", "--method",
                           "lzma", *options,
                           args=f"--report {self.sb.win_path(self.report)} {self.hold.arg}")

    def run_held(self, exe):
        """Runs `exe` held at its launch; answers the probe's report and the
        exit code, having compared the work folder with the folder."""
        def while_held():
            work = self.sb.work_dir
            for name, data in self.files.items():
                self.assertEqual((work / name).read_bytes(), data, name)
            self.assertTrue((work / "empty-folder").is_dir())
            return json.loads(self.report.read_text(encoding="utf-8"))
        report, code = self.hold.run(exe, while_held)
        self.assertEqual(code, 0)
        self.assertFalse(self.sb.work_dir.exists(), "the work folder was left behind")
        return report

    def carried_used(self, report):
        return CARRIED.lower() in {f.lower() for f in report["files"]}

    def test_silent_installer_extracts_every_file(self):
        self.sb.remove(self.installed)
        report = self.run_held(self.installer())
        self.assertFalse(self.carried_used(report))
        self.assertEqual(self.installed.read_bytes(), self.sb.dunzip.read_bytes(),
                         "the carried library is installed where none was")

    def test_shown_installer_reports_progress_to_the_end(self):
        exe = self.installer("--show-window", "--message", "LZMA")
        window = {}

        def while_held():
            window["shown"] = self.sb.ui.wait(CAPTION, exe=exe.name)
            self.sb.screenshot(self.case_dir.name)
        _, code = self.hold.run(exe, while_held)
        self.assertEqual(code, 0)
        texts = [c["text"] for c in window["shown"]["children"]]
        self.assertTrue(any(t.startswith("Launch Exe Module[install.exe") for t in texts), texts)

    def test_library_before_lzma_installed_uses_the_carried_copy(self):
        self.installed.write_bytes(self.before_lzma)
        report = self.run_held(self.installer())
        self.assertTrue(self.carried_used(report), report["files"])
        self.assertEqual(self.installed.read_bytes(), self.before_lzma,
                         "the system folder's library was replaced")

    def test_control_a_library_before_lzma_cannot_extract_it(self):
        self.sb.remove(self.installed)
        before = self.case_dir / "before-lzma.dll"
        before.write_bytes(self.before_lzma)
        exe = self.installer("--library", str(before))
        result = self.sb.run(exe, timeout=120)
        self.assertEqual(result.returncode, METHOD_UNSUPPORTED, result.stderr[-2000:])
        self.assertFalse(self.report.exists(), "a program was launched")
        self.assertFalse(self.sb.work_dir.exists(), "the work folder was left behind")


if __name__ == "__main__":
    unittest.main()
