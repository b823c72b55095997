"""The program that the installer launches is the one it extracted, for every
kind of entry, and it stays so until its process has ended.

The attacker is a process of the same user (tests/win/probe/racer, or the
swapper); the replacement it brings is the marker, which leaves a mark file
when it runs. The installer's own program is the probe, the last of several
members (sfxpack sorts a setup.exe after Data/ and Readme.txt), which writes
a report. Under wine every process is elevated and files keep no integrity
label, so each run shows the holds and checks themselves; on Windows the
label keeps a process of lower integrity from writing into the work folder
at all.

- Stopped at the last progress report (every member written, nothing held
  yet), the program is overwritten: the stub's check finds it changed and
  launches nothing (exit code 2). Before, only the archive's first member
  was ever checked.
- Stopped there, the attacker keeps the program open for writing: the stub
  cannot hold it and launches nothing. Before, an entry with [Options] keys
  or Unicode text launched it all the same, and a program whose name the
  ANSI code page lacks was never held at all.
- Racing from the program's appearance, copying over it every millisecond:
  in every run either the installer's program ran, or nothing did.
- A batch file stays held until its interpreter has ended: a line that the
  attacker tries to append while it runs never gets in.
"""

import json
import time
import unittest

from harness import Hold, Payload, make_zip, pack_installer
from hijack_race import HijackCase, Racer, entries_beside_work_folders, run_paused, run_to_end

LAUNCH_FAILED = 2
CHANGED = "Launch failed: the extracted program was changed before its launch"
HELD_ELSEWHERE = "Launch failed: the program could not be started (system error 32)"
RACE_RUNS = 8

# (case, the program's name, Unicode entry, [Options] lines)
ENTRIES = [
    ("ansi", "setup.exe", False, ""),
    ("options", "setup.exe", False, "[Options]\r\nPassExitCode=1\r\n"),
    ("unicode", "\uc124\uce58.exe", True, ""),
]


class ProgramHijack(HijackCase):
    def installer(self, name, program, unicode, options, members=None, arg_extra=""):
        # The probe ignores the last, unpaired argument; the marker writes to it.
        arg = (f"--report {self.sb.win_path(self.report)}{arg_extra} "
               f"{self.sb.win_path(self.mark)}")
        text = f"[Launch]\r\nFile={program}\r\nARG={arg}\r\n{options}"
        config = ("\ufeff" + text).encode("utf-16-le") if unicode else text.encode()
        archive = make_zip(members or {"Data/a.txt": "a", "Readme.txt": "read me",
                                       program: self.probe})
        return pack_installer(self.case_dir / f"{name}.exe",
                              Payload(config=("Self.cfg", config),
                                      archive=("data.zip", archive), show_window=1))

    def assert_nothing_left_beside(self):
        self.assertEqual(entries_beside_work_folders(self.sb.temp), [])

    def test_program_changed_before_its_hold_is_never_launched(self):
        for case, program, unicode, options in ENTRIES:
            with self.subTest(case):
                self.sb.reset_temp()
                exe = self.installer(f"changed-{case}", program, unicode, options)
                target = self.sb.work_dir / program

                def overwrite():
                    writer = self.sb.run(self.sb.tool("swapper"), self.sb.win_path(target),
                                         self.sb.win_path(self.marker_path), "1", timeout=120)
                    self.assertEqual(json.loads(writer.stdout)["write"], 1)

                code, texts = run_paused(self.sb, exe, f"sfx-changed-{case}", "bar:100", overwrite)
                self.assertEqual(code, LAUNCH_FAILED)
                self.assertIn(CHANGED, texts)
                self.assertEqual(texts[-1], "Done!")
                self.assert_nothing_ran()
                self.assertFalse(self.sb.work_dir.exists())

    def test_program_held_open_for_writing_is_never_launched(self):
        for case, program, unicode, options in ENTRIES:
            with self.subTest(case):
                self.sb.reset_temp()
                exe = self.installer(f"held-{case}", program, unicode, options)
                target = self.sb.work_dir / program
                with Racer(self.sb, self.case_dir, "hold-write", target, target,
                           self.marker_path) as racer:
                    def hold():
                        # The racer's first attempt gets the write handle.
                        while not (self.case_dir / (racer.stop_path.name + ".held")).exists():
                            self.assertIsNone(racer.process.poll(), "the racer ended")
                            time.sleep(0.05)
                    code, texts = run_paused(self.sb, exe, f"sfx-held-{case}", "bar:100", hold)
                self.assertEqual(racer.result["held"], 1)
                self.assertEqual(code, LAUNCH_FAILED)
                self.assertIn(HELD_ELSEWHERE, texts)
                self.assert_nothing_ran()

    def test_copies_over_the_program_from_its_appearance_never_run(self):
        outcomes = {}
        for case, program, unicode, options in (ENTRIES[0], ENTRIES[2]):
            exe = self.installer(f"race-{case}", program, unicode, options)
            target = self.sb.work_dir / program
            for attempt in range(RACE_RUNS):
                with self.subTest(case=case, run=attempt):
                    self.sb.reset_temp()
                    self.forget_runs()
                    with Racer(self.sb, self.case_dir, "copy", target, target,
                               self.marker_path) as racer:
                        code, boxes = run_to_end(self.sb, exe)
                    self.assertEqual(boxes, [])
                    if code == 0:
                        self.assert_own_program_ran(program)
                    else:
                        self.assertEqual(code, LAUNCH_FAILED)
                        self.assert_nothing_ran()
                    self.assert_nothing_left_beside()
                    got_in = sum(v for k, v in racer.result.items() if k != "tries")
                    outcomes.setdefault(case, []).append((code, got_in))
        print(f"\nrace outcomes (exit code, the racer's writes that got through): {outcomes}",
              flush=True)

    def test_batch_file_stays_held_while_its_interpreter_runs(self):
        release = Hold(self.sb, self.case_dir / "release", self)
        batch = ("@echo off\r\n"
                 f"\"%~dp0probe.exe\" --report {self.sb.win_path(self.report)} {release.arg}\r\n")
        members = {"Data/a.txt": "a", "probe.exe": self.probe, "setup.cmd": batch}
        exe = self.installer("batch", "setup.cmd", False, "", members=members)
        target = self.sb.work_dir / "setup.cmd"
        appended = f"echo appended> \"{self.sb.win_path(self.mark)}\""
        # From the moment the program holds, inside the batch file's first
        # line: the interpreter runs it and will read on once it returns.
        with Racer(self.sb, self.case_dir, "append", release.held_path, target,
                   appended) as racer:
            result, code = release.run(exe, racer.stop)
        self.assertGreaterEqual(result["tries"], 1)
        self.assertEqual(result["appended"], 0)
        self.assertEqual(code, 0)
        self.assertTrue(self.report.exists(), "the batch file did not run")
        self.assertFalse(self.mark.exists(), "an appended line ran")
        self.assert_nothing_left_beside()


if __name__ == "__main__":
    unittest.main()
