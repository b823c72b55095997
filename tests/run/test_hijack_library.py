"""The engine library goes into the system folder whole, and never over a
file that another process put there meanwhile.

Start-up writes the library into a file of its own beside Dunzip32.dll and
moves it into place when it is whole, without replacing anything. The racer
(tests/win/probe/racer) creates Dunzip32.dll, with bytes of its own, the
moment that temporary file appears: where it gets there first, its file stays
as it wrote it and the run weighs it as any library it finds installed (this
one does not load, so the run takes its carried copy from the work folder);
where it comes late, the stub's library stands there, whole.
"""

import unittest

from harness import Payload, make_zip, pack_installer
from hijack_race import HijackCase, Racer, entries_beside_work_folders, run_to_end

RACE_RUNS = 8


class LibraryHijack(HijackCase):
    def setUp(self):
        super().setUp()
        self.library = self.sb.system32 / "Dunzip32.dll"
        self.squatter = self.case_dir / "squatter.dll"
        self.squatter.write_bytes(b"MZ not a library of ours" * 100)

    def test_library_is_installed_whole_and_over_nothing(self):
        config = f"[Launch]\r\nFile=setup.exe\r\nARG=--report {self.sb.win_path(self.report)}\r\n"
        archive = make_zip({"Data/a.txt": "a", "setup.exe": self.probe})
        exe = pack_installer(self.case_dir / "setup.exe",
                             Payload(config=("Self.cfg", config.encode()),
                                     archive=("data.zip", archive)))
        carried = self.sb.dunzip.read_bytes()
        outcomes = []
        for attempt in range(RACE_RUNS):
            with self.subTest(run=attempt):
                self.sb.reset_temp()
                self.sb.remove(self.report)
                self.sb.remove(self.library)
                with Racer(self.sb, self.case_dir, "create",
                           self.sb.system32 / "Dunzip32.dll.*.tmp", self.library,
                           self.squatter) as racer:
                    code, boxes = run_to_end(self.sb, exe)
                self.assertEqual((code, boxes), (0, []))
                self.assertTrue(self.report.exists(), "the program did not run")
                expected = self.squatter.read_bytes() if racer.result["created"] else carried
                self.assertEqual(self.library.read_bytes(), expected)
                self.assertEqual(sorted(p.name for p in self.sb.system32.glob("Dunzip32.dll.*")),
                                 [], "a temporary file was left")
                self.assertEqual(entries_beside_work_folders(self.sb.temp), [])
                outcomes.append(racer.result["created"])
        print(f"\nruns in which the racer's file came first: {sum(outcomes)} of {len(outcomes)}",
              flush=True)


if __name__ == "__main__":
    unittest.main()
