"""The run sequence of the real stub under wine: extraction, launch, clean-up.

The carried archive holds the tests' probe program as install.exe (tests/win/probe):
it writes its command line, current folder, own path and the files under its
current folder to a JSON report, and exits with the code it is told. The
report goes where --report says, or to C:\\probe-report.json without ARG.
"""

import json
import sys
import unittest
from pathlib import Path

from harness import Payload, Sandbox, container_bytes, make_zip, pack_installer, write_installer

# Exit codes (README.md): the program could not be started; an error reported
# in the "Error" box; a failed extraction is 100 + the engine's return code.
LAUNCH_FAILED, RUN_ERROR, EXTRACTION_FAILED = 2, 3, 100
ENGINE_FORMAT = 3  # DunzipApi.h: not a ZIP archive
CONFIG_NAME = "Self.cfg"
ARCHIVE_NAME = "data.zip"
LIBRARY = "Dunzip32.dll"
ERROR_CAPTION = "Error"


class RunSequenceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.probe = cls.sb.tool_bytes("probe")

    def setUp(self):
        sb = self.sb
        sb.reset_temp()
        self.addCleanup(sb.reset_temp)
        self.case_dir = sb.out / self.id().rsplit(".", 1)[-1]
        sb.remove(self.case_dir)
        self.case_dir.mkdir(parents=True)
        self.report = self.case_dir / "report.json"
        self.default_report = sb.drive_c / "probe-report.json"
        sb.remove(self.default_report)
        self.addCleanup(sb.remove, self.default_report)
        # system32 is shared between the tests of this prefix: put the library back.
        # Each run installs this build's library, so that none older is found there.
        preserved = sb.preserved(sb.system32 / LIBRARY)
        preserved.__enter__()
        self.addCleanup(preserved.__exit__, None, None, None)
        sb.remove(sb.system32 / LIBRARY)

    # --- building and running ---

    def probe_arg(self, *extra: str) -> str:
        return " ".join(["--report", self.sb.win_path(self.report), *extra])

    @staticmethod
    def launch_config(file: str = "install.exe", arg: str = "") -> bytes:
        text = "[Launch]\r\n"
        if file:
            text += f"File={file}\r\n"
        if arg:
            text += f"ARG={arg}\r\n"
        return text.encode("cp1252")

    def installer(self, config: bytes, archive: bytes = None, name="setup.exe",
                  archive_name=ARCHIVE_NAME) -> Path:
        if archive is None:
            archive = make_zip({"install.exe": self.probe, "data/readme.txt": "read me\r\n"})
        payload = Payload(config=(CONFIG_NAME, config), archive=(archive_name, archive))
        return pack_installer(self.case_dir / name, payload)

    def run_watched(self, exe: Path, timeout=90):
        """Runs the stub to its end and lists every top-level window it showed
        meanwhile. What the stub (or wine for it) wrote on stderr is passed on,
        so that a run that ended without a window says why."""
        errors = self.case_dir / "stub-stderr.txt"
        process = self.sb.start(exe, errors_to=errors)
        shown = []
        try:
            while process.poll() is None:
                for window in self.sb.ui.list():
                    if window.get("caption") in ("SelfExtract", ERROR_CAPTION, "Warning"):
                        shown.append(window.get("caption"))
            code = process.wait(timeout)
        finally:
            if process.poll() is None:
                process.kill()
            process.communicate()
            said = errors.read_text(encoding="utf-8", errors="replace").strip()
            if said:
                print(f"{exe.name} (exit code {process.returncode}) said: {said}",
                      file=sys.stderr, flush=True)
        return code, shown

    def run_to_box(self, exe: Path, caption: str, on_box=None):
        """Runs the stub to a message box with this caption, presses OK; gives
        the box's message and the exit code."""
        message, code = self.sb.run_to_box(exe, caption, at_box=on_box, shot=self.case_dir.name)
        self.assertIsNotNone(message, f"no {caption!r} box with a message")
        return message, code

    def read_report(self, path: Path = None) -> dict:
        path = path or self.report
        self.assertTrue(path.is_file(), "the probe did not run")
        return json.loads(path.read_text(encoding="utf-8"))

    def work_dir_win(self) -> str:
        return self.sb.win_path(self.sb.work_dir) + "\\"

    def assert_folder_gone(self):
        self.assertFalse(self.sb.work_dir.exists(),
                         f"left behind: {sorted(self.sb.tree(self.sb.work_dir))}")

    # --- cases ---

    def test_shipped_run_is_silent_and_leaves_nothing(self):
        exe = self.installer(self.launch_config())
        code, shown = self.run_watched(exe)
        self.assertEqual(code, 0)
        self.assertEqual(shown, [], "a window was shown in a silent run")
        report = self.read_report(self.default_report)
        work = self.work_dir_win()
        self.assertEqual(report["command_line"], f'"{work}install.exe"')
        self.assertEqual(report["current_dir"].lower(), work.rstrip("\\").lower())
        self.assertEqual(sorted(f.lower() for f in report["files"]),
                         sorted(["data\\", "data\\readme.txt", ARCHIVE_NAME, CONFIG_NAME.lower(),
                                 "install.exe"]))
        self.assert_folder_gone()

    def test_launch_outcomes(self):
        # (name, File, ARG, expected probe arguments or None when nothing starts, exit code)
        cases = [
            ("file_and_arg", "install.exe", "{report} --exit 0", ["--report", "{report}",
                                                                  "--exit", "0"], 0),
            ("probe_exit_code_3", "install.exe", "{report} --exit 3", ["--report", "{report}",
                                                                       "--exit", "3"], 0),
            ("no_file", "", "{report}", None, 0),
            ("missing_program", "absent.exe", "{report}", None, LAUNCH_FAILED),
        ]
        for name, file, arg, expected, exit_code in cases:
            with self.subTest(name):
                self.sb.remove(self.report)
                report_win = self.sb.win_path(self.report)
                arg_text = arg.replace("{report}", "--report " + report_win)
                exe = self.installer(self.launch_config(file, arg_text), name=f"{name}.exe")
                code, shown = self.run_watched(exe)
                self.assertEqual(code, exit_code)
                self.assertEqual(shown, [], "no message was expected")
                if expected is None:
                    self.assertFalse(self.report.exists(), "something was launched")
                else:
                    report = self.read_report()
                    self.assertEqual(report["argv"][1:],
                                     [a.replace("{report}", report_win) for a in expected])
                    self.assertEqual(report["command_line"],
                                     f'"{self.work_dir_win()}{file}" {arg_text}')
                self.assert_folder_gone()

    def test_whole_command_line_or_none(self):
        # The command is passed whole up to the system's limit of 32,767
        # characters with its closing NUL, and refused beyond it, never cut.
        prefix = f'"{self.work_dir_win()}install.exe" '
        limit = 32766
        cases = [
            # (name, length of the whole command line, launched)
            ("about 1000 characters", 1000, True),
            ("at the limit", limit, True),
            ("one past the limit", limit + 1, False),
            ("far past it", 40000, False),
        ]
        for name, length, launched in cases:
            with self.subTest(name):
                self.sb.remove(self.report)
                arg = self.probe_arg("--pad")
                arg += " " + "x" * (length - len(prefix) - len(arg) - 1)
                exe = self.installer(self.launch_config("install.exe", arg))
                code, shown = self.run_watched(exe)
                self.assertEqual(shown, [])
                if launched:
                    self.assertEqual(code, 0)
                    report = self.read_report()
                    self.assertEqual(report["command_line"], prefix + arg)
                    self.assertEqual(len(report["command_line"]), length)
                else:
                    self.assertEqual(code, LAUNCH_FAILED)
                    self.assertFalse(self.report.exists(), "a command cut short was launched")
                self.assert_folder_gone()

    def test_work_folder_path_with_blank_starts_the_right_program(self):
        # Unquoted, "C:\sfx run\_TempDir\install.exe" would start C:\sfx.exe first.
        temp = self.sb.drive_c / "sfx run"
        temp.mkdir(exist_ok=True)
        self.addCleanup(self.sb.remove, temp)
        decoy = self.sb.drive_c / "sfx.exe"
        decoy.write_bytes(self.probe)
        self.addCleanup(self.sb.remove, decoy)
        self.sb.set_temp(temp)
        exe = self.installer(self.launch_config("install.exe", self.probe_arg()))
        code, _ = self.run_watched(exe)
        self.assertEqual(code, 0)
        report = self.read_report()
        self.assertEqual(report["module"].lower(),
                         (self.work_dir_win() + "install.exe").lower())
        self.assertEqual(report["current_dir"].lower(), self.work_dir_win().rstrip("\\").lower())
        self.assert_folder_gone()

    def test_archive_the_engine_rejects(self):
        exe = self.installer(self.launch_config("install.exe", self.probe_arg()),
                             archive=b"this is not a ZIP archive" * 10)
        code, shown = self.run_watched(exe)
        self.assertEqual(code, EXTRACTION_FAILED + ENGINE_FORMAT)
        self.assertEqual(shown, [])
        self.assertFalse(self.report.exists(), "launched after a failed extraction")
        self.assert_folder_gone()

    def test_container_cut_short_in_the_archive_data(self):
        stub = self.sb.stub.read_bytes()
        archive = make_zip({"install.exe": self.probe})
        payload = Payload(config=(CONFIG_NAME, self.launch_config("install.exe", self.probe_arg())),
                          archive=(ARCHIVE_NAME, archive))
        container = container_bytes(payload, self.sb.dunzip.read_bytes())
        # Half the archive's data is missing; the trailer still finds the header.
        exe = write_installer(self.case_dir / "setup.exe", stub,
                              container[:len(container) - len(archive) // 2])
        seen = {}

        def look():
            seen["work_dir_exists"] = self.sb.work_dir.exists()

        message, code = self.run_to_box(exe, ERROR_CAPTION, look)
        self.assertEqual(message, "Stream read error")
        self.assertFalse(seen["work_dir_exists"], "the box came before the closing steps")
        self.assertEqual(code, RUN_ERROR)
        self.assertFalse(self.report.exists())
        self.assert_folder_gone()

    def test_archive_name_that_leaves_the_work_folder(self):
        # The archive entry's name is joined to the work folder; one that
        # climbs out of it is refused as a file that cannot be made there.
        name = "..\\escaped.zip"
        exe = self.installer(self.launch_config("install.exe", self.probe_arg()),
                             archive_name=name)
        message, code = self.run_to_box(exe, ERROR_CAPTION)
        self.assertEqual(message, "Cannot create file " + self.work_dir_win() + name)
        self.assertEqual(code, RUN_ERROR)
        self.assertFalse((self.sb.work_dir.parent / "escaped.zip").exists())
        self.assertFalse(self.report.exists())
        self.assert_folder_gone()

    def test_no_loadable_library(self):
        # A file of that name is there, so start-up leaves it; it cannot be
        # loaded, and neither can the carried copy that the run then takes.
        (self.sb.system32 / LIBRARY).write_bytes(b"MZ not a library")
        archive = make_zip({"install.exe": self.probe})
        payload = Payload(config=(CONFIG_NAME, self.launch_config("install.exe", self.probe_arg())),
                          archive=(ARCHIVE_NAME, archive), library=b"MZ not a library either")
        exe = pack_installer(self.case_dir / "setup.exe", payload)
        _, code = self.run_to_box(exe, "Warning")
        self.assertEqual(code, 1)
        self.assertFalse(self.report.exists())
        left = {name.lower() for name in self.sb.tree(self.sb.work_dir)}
        self.assertEqual(left, {CONFIG_NAME.lower(), ARCHIVE_NAME, "dunzip32\x7f.dll"})


if __name__ == "__main__":
    unittest.main()
