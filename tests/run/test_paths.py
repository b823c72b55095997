"""Paths that the ANSI code page cannot hold, paths past MAX_PATH, and a temp
folder that cannot be determined, through whole runs of the real stub.

Runs use code page 1252 (en_US) unless a case says otherwise. Wine makes a
short (8.3) name for every long or non-ASCII name on the fly, so the stub's
short forms work here as on an NTFS volume with short names; a volume without
them (where the stub ends with a message instead) cannot be made under wine.
"""

import json
import unittest
from pathlib import Path

from harness import Payload, RunCase, launch_config, make_zip, pack_installer

CONFIG_NAME = "Self.cfg"
WESTERN, JAPANESE = "en_US.UTF-8", "ja_JP.UTF-8"


class PathsTest(RunCase):
    def setUp(self):
        super().setUp()
        for root in (self.sb.drive_c / "_TempDir", Path("/_TempDir")):
            self.assertFalse(root.exists(), f"{root} is there before the run")

    def members(self):
        return {"install.exe": self.probe, "data/readme.txt": "read me\r\n"}

    def installer(self, where: Path, members=None) -> Path:
        config = launch_config("install.exe", f"--report {self.sb.win_path(self.report)}")
        archive = make_zip(members or self.members())
        return pack_installer(where, Payload(config=(CONFIG_NAME, config),
                                             archive=("data.zip", archive)))

    def temp_folder(self, name: str) -> Path:
        temp = self.sb.drive_c / name / "Temp"
        self.sb.remove(self.sb.drive_c / name)
        temp.mkdir(parents=True)
        self.addCleanup(self.sb.remove, self.sb.drive_c / name)
        return temp

    def assert_ran_and_cleaned(self, result, temp: Path):
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        self.assertTrue(self.report.is_file(), "the program did not run")
        report = json.loads(self.report.read_text(encoding="utf-8"))
        self.assertLessEqual({"install.exe", "data\\readme.txt"},
                             {f.lower() for f in report["files"]})
        self.assertEqual([p.name for p in temp.iterdir()], [], "left in the temp folder")
        for root in (self.sb.drive_c / "_TempDir", Path("/_TempDir")):
            self.assertFalse(root.exists(), f"the run worked in {root}")

    def test_temp_folder_outside_the_ansi_code_page(self):
        # (temp folder's parent, locale): the short form where the code page lacks the name
        cases = [("日本", WESTERN), ("日本", JAPANESE), ("Ünïcödé", WESTERN), ("Ελλάδα", WESTERN)]
        for name, locale in cases:
            with self.subTest(folder=name, locale=locale):
                self.sb.remove(self.report)
                temp = self.temp_folder(name)
                self.sb.set_temp(temp)
                result = self.sb.run(self.installer(self.case_dir / "setup.exe"), locale=locale,
                                     timeout=90)
                self.assert_ran_and_cleaned(result, temp)
                self.sb.restore_temp()

    def test_installer_stored_or_named_outside_the_ansi_code_page(self):
        cases = [("下载", "setup.exe"), ("downloads", "MyApp-安装.exe"), ("下载", "MyApp-安装.exe")]
        for folder, name in cases:
            with self.subTest(folder=folder, name=name):
                self.sb.remove(self.report)
                where = self.sb.drive_c / folder
                self.addCleanup(self.sb.remove, where)
                exe = self.installer(where / name)
                result = self.sb.run(exe, locale=WESTERN, timeout=90, cwd=where)
                self.assert_ran_and_cleaned(result, self.sb.temp)

    def test_members_past_max_path_are_all_removed(self):
        deep = "/".join(f"level{i}-" + "d" * 50 for i in range(6))
        members = self.members()
        members.update({f"{deep}/file{i}.txt": f"deep {i}" for i in range(3)})
        members[f"{deep}/sub/inner.txt"] = "inner"
        result = self.sb.run(self.installer(self.case_dir / "setup.exe", members), locale=WESTERN,
                             timeout=90)
        report = json.loads(self.report.read_text(encoding="utf-8"))
        self.assertGreater(len(report["current_dir"]) + len(deep) + len("/sub/inner.txt"), 260)
        self.assert_ran_and_cleaned(result, self.sb.temp)

    def test_temp_folder_that_cannot_be_determined_ends_with_a_message(self):
        # A TEMP of 263 characters: the system reports no temp folder. The stub
        # must not fall back to the root of a drive.
        parts = ["t" * 50] * 5
        temp = self.sb.drive_c.joinpath(*parts) / ("u" * 5)
        temp.mkdir(parents=True)
        self.addCleanup(self.sb.remove, self.sb.drive_c / parts[0])
        self.sb.set_temp(temp)
        self.assertEqual(len(self.sb.win_path(temp)), 263)
        exe = self.installer(self.case_dir / "setup.exe")
        message, code = self.sb.run_to_box(exe, "Application Error", shot=self.case_dir.name)
        self.assertEqual(message, "Cannot determine the temp folder")
        self.assertEqual(code, 1)
        self.assertFalse(self.report.exists())
        for root in (self.sb.drive_c / "_TempDir", Path("/_TempDir")):
            self.assertFalse(root.exists(), f"the run worked in {root}")
        self.assertEqual(list(temp.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
