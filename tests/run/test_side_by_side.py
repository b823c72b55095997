"""Installers that run side by side never touch each other's files.

Each installer carries the probe (tests/win/probe) as install.exe and some
files of its own. A probe that holds (harness Hold) writes its report (its
current folder and the files it sees there) and then waits until the test
lets it go, so the test can start another installer while the first one's
program still runs, and look at both work folders then. The
first run takes %TEMP%\\_TempDir\\; a run that finds it held works in a sibling
of its own, and each removes only its own folder.
"""

import json
import subprocess
import unittest
from pathlib import Path

from harness import ARCHIVE_NAME, CONFIG_NAME, Hold, RunCase, launch_config, make_zip


class SideBySideTest(RunCase):
    def setUp(self):
        super().setUp()
        self.addCleanup(self.remove_work_folders)
        self.holds = {}

    def remove_work_folders(self):
        for folder in self.sb.temp.glob("_TempDir*"):
            self.sb.remove(folder)

    # --- installers and their programs ---

    def members(self, tag: str) -> dict:
        """The files of one installer: its own names and contents."""
        return {"install.exe": self.probe, f"{tag}/readme.txt": f"{tag} read me\r\n",
                f"{tag}/data.bin": tag.encode() * 5000, "shared/name.txt": f"{tag}\r\n"}

    def installer(self, tag: str, arg: str, extra: dict = None) -> Path:
        members = self.members(tag)
        members.update(extra or {})
        return self.pack_payload(make_zip(members), launch_config("install.exe", arg),
                                 name=f"{tag}.exe")

    def report_path(self, tag: str) -> Path:
        return self.case_dir / f"{tag}.json"

    def probe_arg(self, tag: str, hold: bool = False, extra: str = "") -> str:
        arg = f"--report {self.sb.win_path(self.report_path(tag))}"
        if hold:
            self.holds[tag] = Hold(self.sb, self.case_dir / f"{tag}.release", self)
            arg += " " + self.holds[tag].arg
        return (arg + " " + extra).strip()

    def start(self, exe: Path) -> subprocess.Popen:
        process = self.sb.start(exe)
        self.addCleanup(self.stop, process)
        return process

    def stop(self, process: subprocess.Popen):
        for hold in self.holds.values():
            hold.release()
        if process.poll() is None:
            try:
                process.wait(60)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def read_report(self, tag: str) -> dict:
        path = self.report_path(tag)
        self.assertTrue(path.is_file(), f"the program of {tag} did not run")
        return json.loads(path.read_text(encoding="utf-8"))

    def folder_of(self, report: dict) -> Path:
        return self.sb.unix_path(report["current_dir"])

    def expected_files(self, tag: str, extra: dict = None) -> dict:
        """What the work folder of `tag` holds while its program runs."""
        members = self.members(tag)
        members.update(extra or {})
        files = {name: (data.encode() if isinstance(data, str) else data)
                 for name, data in members.items()}
        files[ARCHIVE_NAME] = None
        files[CONFIG_NAME] = None
        return files

    def assert_whole(self, folder: Path, tag: str, extra: dict = None):
        """The work folder holds every file of `tag`, each as it was packed."""
        on_disk = {k.lower(): v for k, v in self.sb.tree(folder).items() if v is not None}
        for name, data in self.expected_files(tag, extra).items():
            self.assertIn(name.lower(), on_disk, f"{name} of {tag} is gone from {folder}")
            if data is not None:
                self.assertEqual(on_disk[name.lower()], data, f"{name} of {tag} changed")

    def assert_no_work_folders(self):
        self.assertEqual(sorted(p.name for p in self.sb.temp.glob("_TempDir*")), [],
                         "a work folder was left behind")

    # --- cases ---

    def test_two_installers_at_once(self):
        first = self.start(self.installer("one", self.probe_arg("one", hold=True)))
        second = self.start(self.installer("two", self.probe_arg("two", hold=True)))
        self.holds["one"].wait(first)
        self.holds["two"].wait(second)
        folders = {tag: self.folder_of(self.read_report(tag)) for tag in ("one", "two")}
        self.assertNotEqual(folders["one"], folders["two"])
        self.assertEqual(sorted(f.name for f in folders.values()), ["_TempDir", "_TempDir.2"])
        for tag, folder in folders.items():
            self.assert_whole(folder, tag)
        self.holds["one"].release()
        self.holds["two"].release()
        self.assertEqual(first.wait(90), 0)
        self.assertEqual(second.wait(90), 0)
        self.assert_no_work_folders()

    def test_second_installer_while_the_first_program_runs(self):
        first = self.start(self.installer("first", self.probe_arg("first", hold=True)))
        self.holds["first"].wait(first)
        first_folder = self.folder_of(self.read_report("first"))
        self.assertEqual(first_folder, self.sb.work_dir)

        result = self.sb.run(self.installer("second", self.probe_arg("second")), timeout=90)
        self.assertEqual(result.returncode, 0)
        second_folder = self.folder_of(self.read_report("second"))
        self.assertEqual(second_folder.name, "_TempDir.2")
        self.assertFalse(second_folder.exists(), "the second run left its folder")
        # The second run neither wrote into the first one's folder nor removed any of it.
        self.assert_whole(first_folder, "first")
        self.assertEqual((first_folder / "shared" / "name.txt").read_bytes(), b"first\r\n")

        self.holds["first"].release()
        self.assertEqual(first.wait(90), 0)
        self.assert_no_work_folders()

    def test_installer_started_by_the_program_of_another(self):
        # A prerequisite bundled inside: the outer program runs inner.exe, an
        # installer of its own, to its end, and lists its folder afterwards.
        inner = self.installer("inner", self.probe_arg("inner"))
        extra = {"inner.exe": inner.read_bytes()}
        outer = self.installer("outer", self.probe_arg("outer", extra="--run inner.exe"), extra)
        result = self.sb.run(outer, timeout=180)
        self.assertEqual(result.returncode, 0)
        outer_report, inner_report = self.read_report("outer"), self.read_report("inner")
        self.assertEqual(outer_report["run_exit"], 0, "the inner installer failed")
        self.assertEqual(self.folder_of(outer_report), self.sb.work_dir)
        self.assertEqual(self.folder_of(inner_report).name, "_TempDir.2")
        # Listed by the outer program after the inner installer had ended.
        seen = {f.lower() for f in outer_report["files"]}
        expected = {n.lower().replace("/", "\\") for n in self.expected_files("outer", extra)}
        self.assertLessEqual(expected, seen, "the inner installer removed files of the outer")
        self.assertNotIn("inner\\readme.txt", seen, "the inner installer wrote into the outer's")
        self.assert_no_work_folders()


if __name__ == "__main__":
    unittest.main()
