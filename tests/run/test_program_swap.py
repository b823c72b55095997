"""The program that is launched is the one that was extracted.

A racing writer (tests/win/swapper) tries every way a process of the same
user has to put another program (the marker, which leaves a mark file) in the
place of the extracted install.exe (the probe). The status-line hook
(tests/win/statuslog) stops the stub at a known step while it does so:

- at the launch status, after the pause and just before the process is
  created: the stub holds the program then, so every attempt fails and the
  original runs;
- at the last progress report, when every member is written and before the
  stub has taken hold: the writer gets through, and the stub, which checks
  the program against its member's CRC once it holds it, launches nothing.

An elevated run (wine's processes are) labels its work folder high integrity,
no write-up. Wine keeps no label on files, so the probe's report of its
folder's label is empty here; tests/win/utils checks the label itself.
"""

import json
import unittest
from pathlib import Path

from harness import RunCase, StatusLog, launch_config, make_zip

LAUNCH_FAILED = 2
LAUNCH_STATUS = "Launch Exe Module["
EXTRACTED = "bar:100"


class ProgramSwapTest(RunCase):
    def setUp(self):
        super().setUp()
        self.mark = self.case_dir / "replacement-ran.txt"
        self.name = f"sfx-swap-{self.case_dir.name}"

    def installer(self) -> Path:
        # The probe ignores the last, unpaired argument; the marker writes to it.
        arg = f"--report {self.sb.win_path(self.report)} {self.sb.win_path(self.mark)}"
        archive = make_zip({"install.exe": self.probe, "data/readme.txt": "read me\r\n"})
        return self.pack_payload(archive, launch_config("install.exe", arg), show_window=1)

    def run_with_writer(self, pause_at: str, rounds: int):
        """Runs the installer, stopped at `pause_at` while the writer tries
        `rounds` times; gives the exit code, the writer's successes and the
        status texts."""
        with StatusLog(self.sb, self.name, pause_at) as log:
            stub = self.sb.start(self.installer())
            try:
                log.wait_paused(stub)
                target = self.sb.win_path(self.sb.work_dir / "install.exe")
                writer = self.sb.run(self.sb.tool("swapper"), target,
                                     self.sb.win_path(self.sb.tool("hostile_marker")), str(rounds),
                                     timeout=180)
                successes = json.loads(writer.stdout.decode())
                log.resume()
                code = stub.wait(120)
            finally:
                if stub.poll() is None:
                    stub.kill()
                    stub.wait()
        return code, successes, log.texts

    def test_writer_fails_while_the_stub_holds_the_program(self):
        code, successes, texts = self.run_with_writer(LAUNCH_STATUS, rounds=50)
        self.assertEqual(successes, {"write": 0, "replace": 0, "delete": 0, "rename": 0})
        self.assertEqual(code, 0)
        self.assertFalse(self.mark.exists(), "the replacement ran")
        report = json.loads(self.report.read_text(encoding="utf-8"))
        self.assertEqual(report["module"].lower(),
                         (self.sb.win_path(self.sb.work_dir) + "\\install.exe").lower())
        # The folder's label, where the system keeps one on files (not wine).
        if report["label"] is not None:
            self.assertEqual(report["label"], {"rid": 0x3000, "mask": 1, "flags": 3})
        self.assertEqual(texts[-1], "Done!")
        self.assertFalse(self.sb.work_dir.exists())

    def test_program_changed_before_the_hold_is_not_launched(self):
        code, successes, texts = self.run_with_writer(EXTRACTED, rounds=1)
        self.assertGreater(sum(successes.values()), 0, "the writer did not get through")
        self.assertEqual(code, LAUNCH_FAILED)
        self.assertFalse(self.mark.exists(), "the replacement ran")
        self.assertFalse(self.report.exists(), "something was launched")
        self.assertIn("Launch failed: the extracted program was changed before its launch", texts)
        self.assertEqual(texts[-1], "Done!")
        self.assertFalse(self.sb.work_dir.exists())


if __name__ == "__main__":
    unittest.main()
