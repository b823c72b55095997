"""The engine library that a run uses: the installed one when it can serve,
else the copy the installer carries.

The system folder's Dunzip32.dll is never replaced. A run uses it when it
loads, has the entries "dunzip" and "dunzip_version" and is not older than
the carried library; otherwise start-up writes the carried copy into the work
folder as "Dunzip32<DEL>.dll" (a name no member can have) and the run loads
that one, which the clean-up removes with the rest. The probe's listing of
the work folder shows which was used. Planted in the system folder: an older
build of ours (tests/win/engine/older, version 0.0.1), a foreign library
without the entries (tests/unit/hostile's stand-in), a file that is no
library.
"""

import json
import unittest
from pathlib import Path

from harness import Payload, Sandbox, make_zip, pack_installer

CONFIG_NAME = "Self.cfg"
ARCHIVE_NAME = "data.zip"
LIBRARY = "Dunzip32.dll"
CARRIED = "Dunzip32\x7f.dll"
NOT_A_LIBRARY = b"MZ this is not a library" * 40


class EngineChoiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.probe = cls.sb.tool_bytes("probe")
        cls.ours = cls.sb.dunzip.read_bytes()
        cls.older = (cls.sb.tool("probe").parents[2] / "win/engine/older" / LIBRARY).read_bytes()
        cls.foreign = (cls.sb.tool("hostile_marker").parent / "planted/dunzip32.dll").read_bytes()

    def setUp(self):
        self.sb.reset_temp()
        self.addCleanup(self.sb.reset_temp)
        self.case_dir = self.sb.out / self.id().rsplit(".", 1)[-1]
        self.sb.remove(self.case_dir)
        self.case_dir.mkdir(parents=True)
        self.report = self.case_dir / "report.json"
        self.installed = self.sb.system32 / LIBRARY
        preserved = self.sb.preserved(self.installed)
        preserved.__enter__()
        self.addCleanup(preserved.__exit__, None, None, None)
        # The foreign stand-in leaves a mark beside itself when it is loaded.
        mark = self.sb.system32 / (LIBRARY + ".loaded")
        self.addCleanup(self.sb.remove, mark)

    def installer(self, library: bytes = None) -> Path:
        config = (f"[Launch]\r\nFile=install.exe\r\nARG=--report "
                  f"{self.sb.win_path(self.report)}\r\n").encode()
        archive = make_zip({"install.exe": self.probe, "data/readme.txt": "read me\r\n"})
        return pack_installer(self.case_dir / "setup.exe",
                              Payload(config=(CONFIG_NAME, config), archive=(ARCHIVE_NAME, archive),
                                      library=library))

    def plant(self, data):
        if data is None:
            self.sb.remove(self.installed)
        else:
            self.installed.write_bytes(data)

    def test_installed_library_used_only_when_it_can_serve(self):
        cases = [
            # (name, file at the system folder's path or None, carried copy used)
            ("none installed: the carried one is installed", None, False),
            ("the same build installed", self.ours, False),
            ("an older build installed", self.older, True),
            ("a foreign library without the entries", self.foreign, True),
            ("a file that is no library", NOT_A_LIBRARY, True),
        ]
        for name, planted, carried_used in cases:
            with self.subTest(name):
                self.sb.remove(self.report)
                self.plant(planted)
                result = self.sb.run(self.installer(), timeout=90)
                self.assertEqual(result.returncode, 0, result.stderr[-2000:])
                report = json.loads(self.report.read_text(encoding="utf-8"))
                self.assertEqual(CARRIED.lower() in {f.lower() for f in report["files"]},
                                 carried_used, report["files"])
                # The system folder's file is kept as it was, or installed when missing.
                self.assertEqual(self.installed.read_bytes(),
                                 self.ours if planted is None else planted)
                self.assertFalse(self.sb.work_dir.exists(),
                                 f"left behind: {sorted(self.sb.tree(self.sb.work_dir))}")

    def test_warning_when_neither_loads(self):
        left_always = {CONFIG_NAME.lower(), ARCHIVE_NAME, CARRIED.lower()}
        cases = [
            # (name, installed, carried, the warning's text, left in the work folder)
            ("no library at all", NOT_A_LIBRARY, NOT_A_LIBRARY, "Could not load DUNZIP32.DLL!",
             left_always),
            # The stand-in marks that the carried copy was loaded.
            ("no entry in either", NOT_A_LIBRARY, self.foreign, "Could not load dunzip function!",
             left_always | {CARRIED.lower() + ".loaded"}),
        ]
        for name, installed, carried, warning, expected_left in cases:
            with self.subTest(name):
                self.sb.reset_temp()
                self.sb.remove(self.report)
                self.plant(installed)
                exe = self.installer(library=carried)
                message, code = self.sb.run_to_box(exe, "Warning")
                self.assertIn(warning, (message or "").split("\n"))
                self.assertEqual(code, 1)
                self.assertFalse(self.report.exists())
                left = {p.lower() for p in self.sb.tree(self.sb.work_dir)}
                self.assertEqual(left, expected_left)
                self.assertEqual(self.installed.read_bytes(), installed)


if __name__ == "__main__":
    unittest.main()
