"""The clean-up removes the whole work folder, whatever a run left in it.

- Read-only, hidden (under wine every dot-file is hidden) and system files go
  like any other, and a file that another process still holds open stays
  alone: everything else goes, and the run still ends with 0.
- After a console program (a .cmd, a .bat, a console .exe) the work folder
  itself goes too: its console host (wine's conhost.exe, started by the
  program in the work folder) outlives the program for a moment with the
  folder as its current folder, and the removal waits for it, a second at
  the most.

The launched program is the tests' probe (tests/win/probe): --system gives a
file the system attribute, --keep-open holds one open with a handle that the
probe's child (--child-report) inherits and keeps until the test lets it go
(--hold), after the installer has ended.
"""

import json
import os
import sys
import unittest
from pathlib import Path

from harness import Hold, Payload, Sandbox, make_zip, pack_installer

sys.path.insert(0, str(Path(os.environ.get("SFX_SOURCE_DIR", Path(__file__).parents[2]))
                       / "tests/fixtures/hostile"))
from zipraw import Member, build  # noqa: E402

READ_ONLY = 0x01


class CleanUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.probe = cls.sb.tool_bytes("probe")

    def setUp(self):
        self.case_dir = self.sb.begin_case(self)
        self.report = self.case_dir / "report.json"

    def installer(self, archive: bytes, file: str, arg: str = "") -> Path:
        config = f"[Launch]\r\nFile={file}\r\nARG={arg}\r\n".encode()
        return pack_installer(self.case_dir / "setup.exe",
                              Payload(config=("Self.cfg", config), archive=("data.zip", archive)))

    def test_everything_goes_but_a_file_in_use(self):
        hold = Hold(self.sb, self.case_dir / "release", self)
        child_report = self.case_dir / "child.json"
        archive = build([
            Member(b"install.exe", self.probe),
            Member(b"data/readonly.txt", b"read only", external_attr=0x20 | READ_ONLY),
            Member(b".hidden.txt", b"a dot-file"),
            Member(b"data/.config/settings.ini", b"[a]\r\n"),
            Member(b"data/system.dat", b"made a system file by the program"),
            Member(b"data/busy.txt", b"held open by the program's child"),
            Member(b"sub/deeper/plain.txt", b"plain"),
        ])
        exe = self.installer(archive, "install.exe",
                             f"--report {self.sb.win_path(self.report)} --system data\\system.dat "
                             f"--keep-open data\\busy.txt "
                             f"--child-report {self.sb.win_path(child_report)} {hold.arg}")
        # The installer waits for the probe, not for its child, which holds on.
        result = self.sb.run(exe, timeout=120)
        left = self.sb.tree(self.sb.work_dir)
        hold.release()
        self.assertEqual(result.returncode, 0)
        files = json.loads(self.report.read_text(encoding="utf-8"))["files"]
        self.assertTrue({"data\\readonly.txt", ".hidden.txt", "data\\.config\\settings.ini",
                         "data\\system.dat", "data\\busy.txt"} <= set(files), files)
        # The child's image (install.exe) and the file it holds stay, with the
        # folder that holds it; nothing else does.
        self.assertEqual(left, {"data": None, "data/busy.txt": b"held open by the program's child",
                                "install.exe": self.probe})

    def test_the_work_folder_goes_after_a_console_program(self):
        console_exe = self.sb.tool_bytes("resinfo")  # a console program of the tests' own
        cases = [
            ("a .cmd", "install.cmd", b"@echo off\r\nexit /b 0\r\n"),
            ("a .bat", "install.bat", b"@echo off\r\necho done\r\n"),
            ("a console .exe", "tool.exe", console_exe),
        ]
        for name, file, program in cases:
            with self.subTest(name):
                self.sb.reset_temp()
                exe = self.installer(make_zip({file: program}), file)
                result = self.sb.run(exe, timeout=120)
                self.assertEqual(result.returncode, 0)
                self.assertFalse(self.sb.work_dir.exists(),
                                 f"left behind: {self.sb.tree(self.sb.work_dir)}")


if __name__ == "__main__":
    unittest.main()
