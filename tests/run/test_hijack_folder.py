"""The work folder is the run's own: made by the run, held from its making
until the clean-up, and never one that held files before it.

Under wine every process is elevated and files keep no integrity label: an
elevated run takes a fresh folder whenever "_TempDir" stands already (it
empties only a folder that carries the label of an elevated run, which
wine never shows), so these runs show the elevated rules; tests/win/utils
shows the others. The attacker (tests/win/probe/racer) is a process of the
same user; wine cannot make links from a Windows process, so it moves the
folder away and makes a real folder of its own in its place, which would
take every file written afterwards the same way.

- From the folder's appearance until the launched program holds (the probe
  waits for the test), every attempt to move the folder away fails, in
  every run: it is held from its making, sharing no deleting.
- A DLL planted in a "_TempDir" left beforehand, hidden, is never loaded by
  the launched program: the run works in a folder of its own making. A
  control shows that the override that wine needs to load such a DLL does
  load it from a program's folder.
- A "_TempDir" that a killed run left with its files: the next run's
  program sees only its own files.
- Where no work folder can be had at all (a temp folder that takes no new
  folder; "_TempDir" held by a running installer and every sibling name
  taken), the run ends with exit code 4 and the "Application Error" box.
"""

import json
import shutil
import unittest

from harness import Hold, Payload, make_zip, pack_installer
from hijack_race import HijackCase, Racer, entries_beside_work_folders, run_to_end

NO_WORK_FOLDER = 4
RACE_RUNS = 8
CONFIG_NAME = "Self.cfg"
ARCHIVE_NAME = "data.zip"
# The members beside the program, and what start-up writes beside them.
OWN_FILES = {"Data\\", "Data\\a.txt", "Readme.txt", "setup.exe", CONFIG_NAME, ARCHIVE_NAME}


class WorkFolderHijack(HijackCase):
    def setUp(self):
        super().setUp()
        self.release = Hold(self.sb, self.case_dir / "release", self)

    def installer(self, name, hold=False):
        arg = f"--report {self.sb.win_path(self.report)}" + (f" {self.release.arg}" if hold else "")
        config = f"[Launch]\r\nFile=setup.exe\r\nARG={arg}\r\n".encode()
        archive = make_zip({"Data/a.txt": "a", "Readme.txt": "read me", "setup.exe": self.probe})
        return pack_installer(self.case_dir / f"{name}.exe",
                              Payload(config=(CONFIG_NAME, config), archive=(ARCHIVE_NAME, archive)))

    def probe_report(self):
        return json.loads(self.report.read_text(encoding="utf-8"))

    def test_folder_cannot_be_moved_away_from_its_making_on(self):
        exe = self.installer("moved", hold=True)
        away = self.sb.temp / "_TempDir.away"
        outcomes = []
        for attempt in range(RACE_RUNS):
            with self.subTest(run=attempt):
                self.sb.reset_temp()
                self.sb.remove(away)
                self.sb.remove(self.report)
                with Racer(self.sb, self.case_dir, "move-folder", self.sb.work_dir,
                           self.sb.work_dir, away) as racer:
                    # The racer tries from the folder's appearance until the
                    # program holds; the clean-up, after it, is not raced.
                    result, code = self.release.run(exe, racer.stop)
                self.assertGreaterEqual(result["tries"], 1)
                self.assertEqual(result["moved"], 0)
                self.assertEqual(code, 0)
                self.assertFalse(away.exists(), "the work folder was moved away")
                report = self.probe_report()
                self.assertEqual(report["current_dir"].lower(),
                                 self.sb.win_path(self.sb.work_dir).lower())
                self.assertEqual(set(report["files"]), OWN_FILES)
                self.assertEqual(entries_beside_work_folders(self.sb.temp), [])
                outcomes.append((result["tries"], result["moved"]))
        print(f"\n(attempts to move the folder, moves that got through), run by run: {outcomes}",
              flush=True)

    def test_planted_library_in_a_left_folder_is_never_loaded(self):
        overrides = {"WINEDLLOVERRIDES": "version=n,b;mscoree,mshtml="}
        planted = self.sb.tool("hostile_marker").parent / "planted" / "version.dll"
        left = self.sb.work_dir
        left.mkdir(parents=True)
        self.assertEqual(self.sb.run(self.sb.tool("racer"), "plant",
                                     self.sb.win_path(left / "version.dll"),
                                     self.sb.win_path(planted), timeout=60).returncode, 0)
        loaded = left / "version.dll.loaded"

        # Control: a program started from that folder takes the planted copy.
        control = left / "control.exe"
        shutil.copy(self.sb.tool("planting_control"), control)
        self.sb.run(control, "version.dll", env=overrides, cwd=left, timeout=60)
        self.assertTrue(loaded.exists(), "the override does not load a planted library")
        for path in (loaded, control):
            path.unlink()

        exe = self.installer("planted", hold=True)

        def while_held():
            report = self.probe_report()
            self.assertNotEqual(report["current_dir"].lower(), self.sb.win_path(left).lower())
            self.assertEqual(set(report["files"]), OWN_FILES)
            self.assertFalse(loaded.exists(), "the planted library was loaded")

        _, code = self.release.run(exe, while_held, env=overrides)
        self.assertEqual(code, 0)
        self.assertFalse(loaded.exists(), "the planted library was loaded")
        # The left folder is not the run's: it is neither used nor walked.
        self.assertTrue((left / "version.dll").exists())
        self.assertEqual(entries_beside_work_folders(self.sb.temp), [])

    def test_files_a_killed_run_left_are_not_the_next_runs(self):
        left = self.sb.work_dir
        (left / "Data").mkdir(parents=True)
        (left / "Data" / "b.txt").write_bytes(b"another product's")
        (left / "setup.exe").write_bytes(b"another product's setup")
        code, boxes = run_to_end(self.sb, self.installer("left"))
        self.assertEqual((code, boxes), (0, []))
        report = self.probe_report()
        self.assertEqual(set(report["files"]), OWN_FILES)
        self.assertNotEqual(report["module"].lower(),
                            self.sb.win_path(left / "setup.exe").lower())

    def test_no_work_folder_at_all_ends_with_its_code_and_box(self):
        exe = self.installer("none")
        # A temp folder where no folder can be made.
        unwritable = self.sb.unix_path("Z:\\sys\\kernel")
        self.sb.set_temp(unwritable, "Z:\\sys\\kernel")
        message, code = self.sb.run_to_box(exe, "Application Error", shot="no-work-folder")
        self.sb.restore_temp()
        self.assertEqual(code, NO_WORK_FOLDER)
        self.assertRegex(message, r"^Cannot create a work folder in Z:\\sys\\kernel\\ "
                                  r"\(system error \d+\)$")
        self.assertFalse(self.report.exists())

        # "_TempDir" held by a running installer and every sibling name taken.
        first = self.installer("first", hold=True)
        self.sb.reset_temp()
        siblings = [self.sb.temp / f"_TempDir.{n}" for n in range(2, 10000)]
        self.addCleanup(lambda: [shutil.rmtree(p, ignore_errors=True) for p in siblings])

        def while_held():
            self.assertEqual(self.probe_report()["current_dir"].lower(),
                             self.sb.win_path(self.sb.work_dir).lower())
            for sibling in siblings:
                sibling.mkdir()
            return self.sb.run_to_box(exe, "Application Error")

        (message, second_code), first_code = self.release.run(first, while_held)
        self.assertEqual(second_code, NO_WORK_FOLDER)
        self.assertEqual(message, "Cannot create a work folder in "
                         + self.sb.win_path(self.sb.temp) + "\\ (system error 183)")
        self.assertEqual(first_code, 0)


if __name__ == "__main__":
    unittest.main()
