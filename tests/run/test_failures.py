"""Failures of a run show in the exit code, and in a shown window's status line.

Exit codes (README.md): 0 a run that extracted and launched (whatever the
program returned) or had nothing to launch; 1 an error before the run (the
"Application Error" box); 2 the program could not be started; 3 an error
reported in the "Error" box after the closing steps; 100 plus the engine's
return code for a failed extraction. Beside the boxes of 1 and 3, a silent
installer shows none: a run that ended without the test pressing anything
showed none, as a box waits for its button.

Every status text of a shown window is logged by tests/win/statuslog, a
hook that runs inside the stub, so a text that the next one replaces at once
is seen too.
"""

import os
import sys
import unittest
from pathlib import Path

from harness import (Payload, Sandbox, StatusLog, container_bytes, make_zip, pack_installer,
                     write_installer)

sys.path.insert(0, str(Path(os.environ.get("SFX_SOURCE_DIR", Path(__file__).parents[2]))
                       / "tests/fixtures/hostile"))
from zipraw import Member, build  # noqa: E402

CONFIG_NAME = "Self.cfg"
ARCHIVE_NAME = "data.zip"
STARTUP_ERROR, LAUNCH_FAILED, RUN_ERROR, EXTRACTION_FAILED = 1, 2, 3, 100
# DunzipApi.h
ENGINE_FORMAT, ENGINE_ENCRYPTED, ENGINE_CHECKSUM, ENGINE_UNSAFE_NAME = 3, 5, 6, 8
EXTRACTING = "Uncompressing... please wait..."
DONE = "Done!"


class FailuresTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.probe_path = cls.sb.tool("probe")
        cls.probe = cls.probe_path.read_bytes()
        cls.dll = cls.sb.preserved(cls.sb.system32 / "Dunzip32.dll")
        cls.dll.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.dll.__exit__(None, None, None)

    def setUp(self):
        self.sb.reset_temp()
        self.addCleanup(self.sb.reset_temp)
        self.case_dir = self.sb.out / self.id().rsplit(".", 1)[-1]
        self.sb.remove(self.case_dir)
        self.case_dir.mkdir(parents=True)
        self.report = self.case_dir / "report.json"

    # --- archives and installers ---

    def good_members(self):
        return [Member(b"install.exe", self.probe), Member(b"data/readme.txt", b"read me\r\n")]

    def archives(self):
        """(name, archive bytes, engine code) of archives whose extraction fails."""
        bad_crc = Member(b"data/damaged.bin", os.urandom(4096), method=0, crc=0x12345678)
        encrypted = Member(b"data/secret.txt", b"secret", flags=0x0001)
        return [
            ("not a ZIP archive", b"this is not a ZIP archive" * 10, ENGINE_FORMAT),
            ("member with a damaged CRC", build([bad_crc] + self.good_members()), ENGINE_CHECKSUM),
            ("member name that climbs out", build(self.good_members() + [
                Member(b"../escaped.txt", b"out")]), ENGINE_UNSAFE_NAME),
            ("encrypted member", build(self.good_members() + [encrypted]), ENGINE_ENCRYPTED),
        ]

    def config(self, file="install.exe", arg=None) -> bytes:
        arg = f"--report {self.sb.win_path(self.report)}" if arg is None else arg
        return f"[Launch]\r\nFile={file}\r\nARG={arg}\r\n".encode()

    def installer(self, archive: bytes, config: bytes = None, show_window=0,
                  name="setup.exe") -> Path:
        payload = Payload(config=(CONFIG_NAME, config or self.config()),
                          archive=(ARCHIVE_NAME, archive), show_window=show_window)
        return pack_installer(self.case_dir / name, payload)

    def assert_clean_end(self, launched: bool):
        self.assertEqual(self.report.exists(), launched,
                         "launched" if not launched else "the program did not run")
        self.assertFalse(self.sb.work_dir.exists(),
                         f"left behind: {sorted(self.sb.tree(self.sb.work_dir))}")

    # --- the status line, as the hook logs it ---

    def run_logged(self, exe: Path):
        """Runs a shown installer to its end with the status-line hook in place;
        gives the exit code and the status texts, repeats of one text folded."""
        with StatusLog(self.sb, f"sfx-statuslog-{self.case_dir.name}") as log:
            code = self.sb.run(exe, timeout=120).returncode
        return code, log.texts

    # --- cases ---

    def test_silent_failures_end_with_their_codes(self):
        for name, archive, engine_code in self.archives():
            with self.subTest(name):
                self.sb.remove(self.report)
                result = self.sb.run(self.installer(archive), timeout=90)
                self.assertEqual(result.returncode, EXTRACTION_FAILED + engine_code)
                self.assert_clean_end(launched=False)
        launches = [
            # (name, File, ARG, exit code)
            ("missing program", "absent.exe", None, LAUNCH_FAILED),
            ("file that is no program", "data\\readme.txt", None, LAUNCH_FAILED),
            ("program that ends with 3", "install.exe",
             f"--report {self.sb.win_path(self.report)} --exit 3", 0),
            ("nothing to launch", "", "", 0),
        ]
        for name, file, arg, code in launches:
            with self.subTest(name):
                self.sb.remove(self.report)
                exe = self.installer(build(self.good_members()), self.config(file, arg))
                result = self.sb.run(exe, timeout=90)
                self.assertEqual(result.returncode, code)
                self.assert_clean_end(launched=file == "install.exe")

    def test_truncated_download_reports_and_ends_with_its_code(self):
        # The archive's data ends early; the trailer still finds the container.
        archive = make_zip({"install.exe": self.probe})
        payload = Payload(config=(CONFIG_NAME, self.config()), archive=(ARCHIVE_NAME, archive))
        container = container_bytes(payload, self.sb.dunzip.read_bytes())
        exe = write_installer(self.case_dir / "setup.exe", self.sb.stub.read_bytes(),
                              container[:len(container) - len(archive) // 2])
        message, code = self.sb.run_to_box(exe, "Error")
        self.assertIsNotNone(message, "no error report")
        self.assertEqual(code, RUN_ERROR)
        self.assert_clean_end(launched=False)

    def test_window_that_cannot_be_made_fails_the_run(self):
        # The window's timer runs the whole run: without the window nothing is
        # extracted or launched, and the run must not end as a success. The
        # hook refuses the window's creation as the system would.
        exe = self.installer(build(self.good_members()))
        with StatusLog(self.sb, f"sfx-statuslog-{self.case_dir.name}", "refuse:create"):
            message, code = self.sb.run_to_box(exe, "Application Error", shot=self.case_dir.name)
        self.assertIsNotNone(message, "no error report")
        self.assertTrue(message.startswith("Cannot create the progress window (system error "),
                        message)
        self.assertEqual(code, STARTUP_ERROR)
        self.assert_clean_end(launched=False)

    def test_shown_window_says_why_the_extraction_failed_before_done(self):
        for name, archive, engine_code in self.archives()[:2]:
            with self.subTest(name):
                exe = self.installer(archive, show_window=1)
                code, texts = self.run_logged(exe)
                self.assertEqual(code, EXTRACTION_FAILED + engine_code)
                self.assertEqual(len(texts), 3, texts)
                self.assertEqual(texts[0], "Status:")
                self.assertTrue(texts[1].startswith("Extraction failed: "), texts)
                self.assertTrue(texts[1].endswith(f"(engine code {engine_code})"), texts)
                self.assertEqual(texts[2], DONE)
                self.assert_clean_end(launched=False)

    def test_shown_window_says_that_the_launch_failed_before_done(self):
        exe = self.installer(build(self.good_members()), self.config("absent.exe", "/S"),
                             show_window=1)
        code, texts = self.run_logged(exe)
        self.assertEqual(code, LAUNCH_FAILED)
        self.assertEqual(texts, ["Status:", EXTRACTING, "Launch Exe Module[absent.exe /S], please wait...",
                                 "Launch failed: the program could not be started (system error 2)",
                                 DONE])
        self.assert_clean_end(launched=False)

    def test_shown_window_of_a_good_run_keeps_its_texts(self):
        exe = self.installer(build(self.good_members()), show_window=1)
        code, texts = self.run_logged(exe)
        self.assertEqual(code, 0)
        command = f"install.exe --report {self.sb.win_path(self.report)}"
        self.assertEqual(texts, ["Status:", EXTRACTING, f"Launch Exe Module[{command}], please wait...",
                                 DONE])
        self.assert_clean_end(launched=True)


if __name__ == "__main__":
    unittest.main()
