"""The installer acts on the configuration entry and the archive that it
carries, not on what another process puts in their place on the disk.

The configuration entry is written at start-up and read again after the
extraction; the archive is written and then extracted. Both are held from
their writing until the clean-up and checked under the hold against the
carried bytes. The attacker (tests/win/probe/racer, the swapper) is a process
of the same user; what it brings would start the marker, which leaves a mark
file when it runs, from outside the work folder.

- Stopped at the last progress report, every way to rewrite the entry or
  the archive fails; the installer's own program runs.
- Racing from the file's appearance, copying over it every millisecond: in
  every run either the installer's own program ran, or the run failed with
  its documented code and box ("Cannot create file" for a file that was
  changed before its hold); never the attacker's.
- A [Launch] File that leads out of the work folder (which sfxpack refuses
  to pack) is refused at run time too, by the engine's rule for a member's
  name.
"""

import json
import unittest

from harness import Payload, StatusLog, make_zip, pack_installer
from hijack_race import HijackCase, Racer, entries_beside_work_folders, run_paused, run_to_end

CONFIG_NAME = "Self.cfg"
ARCHIVE_NAME = "data.zip"
LAUNCH_FAILED = 2
STARTUP_ERROR = 1
RUN_ERROR = 3
RACE_RUNS = 8
ALL_FAILED = {"write": 0, "replace": 0, "delete": 0, "rename": 0}


class EntryHijack(HijackCase):
    def setUp(self):
        super().setUp()
        # The attacker's program, outside the work folder, and its entry and
        # archive: what they start is the marker.
        self.evil = self.case_dir / "evil.exe"
        self.evil.write_bytes(self.marker)
        self.evil_config = self.case_dir / "evil.cfg"
        self.evil_config.write_bytes(self.config_text(
            "..\\" * 12 + self.sb.win_path(self.evil)[3:], f"injected {self.sb.win_path(self.mark)}"))
        self.evil_archive = self.case_dir / "evil.zip"
        self.evil_archive.write_bytes(self.archive({"setup.exe": self.marker}))

    def config_text(self, program: str, arg: str) -> bytes:
        return f"[Launch]\r\nFile={program}\r\nARG={arg}\r\n".encode()

    def archive(self, members=None) -> bytes:
        # The program last of several members, as sfxpack sorts them.
        own = {"Data/a.txt": "a", "Readme.txt": "read me", "setup.exe": self.probe}
        own.update(members or {})
        return make_zip(own)

    def installer(self, name, program="setup.exe", show_window=0):
        # The probe ignores the last, unpaired argument; the marker writes to it.
        arg = f"--report {self.sb.win_path(self.report)} {self.sb.win_path(self.mark)}"
        payload = Payload(config=(CONFIG_NAME, self.config_text(program, arg)),
                          archive=(ARCHIVE_NAME, self.archive()), show_window=show_window)
        return pack_installer(self.case_dir / f"{name}.exe", payload)

    def test_entry_and_archive_cannot_be_changed_once_written(self):
        for name, replacement in ((CONFIG_NAME, self.evil_config),
                                  (ARCHIVE_NAME, self.evil_archive)):
            with self.subTest(name):
                self.sb.reset_temp()
                self.forget_runs()
                exe = self.installer(f"held-{name}", show_window=1)
                writes = []

                def rewrite():
                    writes.append(self.sb.run(self.sb.tool("swapper"),
                                              self.sb.win_path(self.sb.work_dir / name),
                                              self.sb.win_path(replacement), "20", timeout=180))

                code, texts = run_paused(self.sb, exe, f"sfx-entry-{name}", "bar:100", rewrite)
                self.assertEqual(json.loads(writes[0].stdout), ALL_FAILED)
                self.assertEqual(code, 0)
                self.assert_own_program_ran()
                self.assertEqual(texts[-1], "Done!")

    def test_copies_over_entry_and_archive_from_their_appearance_never_run(self):
        # (the file raced for, the code and box of a run that caught a change)
        cases = [(CONFIG_NAME, self.evil_config, STARTUP_ERROR),
                 (ARCHIVE_NAME, self.evil_archive, RUN_ERROR)]
        outcomes = {}
        for name, replacement, refused_code in cases:
            exe = self.installer(f"race-{name}")
            target = self.sb.work_dir / name
            for attempt in range(RACE_RUNS):
                with self.subTest(name=name, run=attempt):
                    self.sb.reset_temp()
                    self.forget_runs()
                    with Racer(self.sb, self.case_dir, "copy", target, target,
                               replacement) as racer:
                        code, boxes = run_to_end(self.sb, exe)
                    if code == 0:
                        self.assertEqual(boxes, [])
                        self.assert_own_program_ran()
                    else:
                        self.assertEqual(code, refused_code)
                        self.assertEqual(boxes, ["Cannot create file "
                                                 + self.sb.win_path(target)])
                        self.assert_nothing_ran()
                    self.assertEqual(entries_beside_work_folders(self.sb.temp),
                                     [], "written beside the work folder")
                    got_in = sum(v for k, v in racer.result.items() if k != "tries")
                    outcomes.setdefault(name, []).append((code, got_in))
        print(f"\nrace outcomes (exit code, the racer's writes that got through): {outcomes}",
              flush=True)

    def test_file_that_leads_out_of_the_work_folder_is_refused(self):
        evil = self.sb.win_path(self.evil)
        # (case, [Launch] File, why the engine's rule refuses it)
        cases = [
            ("climbs", "..\\" * 12 + evil[3:], "a \"..\" step"),
            ("absolute", evil, "a colon"),
            ("rooted", evil[2:], "the name is absolute"),
            ("drive", evil[:2] + evil[3:], "a colon"),
            ("device", "CON", "names a Windows device"),
        ]
        for case, program, why in cases:
            with self.subTest(case):
                self.sb.reset_temp()
                exe = self.installer(f"refused-{case}", program=program, show_window=1)
                with StatusLog(self.sb, f"sfx-refused-{case}") as log:
                    code, boxes = run_to_end(self.sb, exe)
                self.assertEqual(code, LAUNCH_FAILED)
                self.assertEqual(boxes, [])
                failed = [t for t in log.texts if t.startswith("Launch failed: ")]
                self.assertEqual(len(failed), 1, log.texts)
                self.assertTrue(failed[0].startswith(
                    "Launch failed: [Launch] File names no file inside the work folder ("),
                    failed[0])
                self.assertIn(why, failed[0])
                self.assert_nothing_ran()
                self.assertFalse(self.sb.work_dir.exists())


if __name__ == "__main__":
    unittest.main()
