"""The run sequence of the real stub under wine: extraction, launch, clean-up.

The carried archive holds the tests' probe program as install.exe (tests/win/probe):
it writes its command line, current folder, own path and the files under its
current folder to a JSON report, and exits with the code it is told. The
report goes where --report says, or to C:\\probe-report.json without ARG.
"""

import functools
import unittest
from pathlib import Path

from harness import (CARRIED_LIBRARY, CONFIG_NAME, Row, RowCase, Tool, launch_config, make_zip,
                     with_rows)

# Exit codes (README.md): the program could not be started; an error reported
# in the "Error" box; a failed extraction is 100 + the engine's return code.
LAUNCH_FAILED, RUN_ERROR, EXTRACTION_FAILED = 2, 3, 100
ENGINE_FORMAT = 3  # DunzipApi.h: not a ZIP archive
ARCHIVE_NAME = "data.zip"
ERROR_CAPTION = "Error"


def half_the_archive(container, archive, library):
    """Half the archive's data is missing; the trailer still finds the header."""
    return container[:len(container) - len(archive) // 2]


row = functools.partial(Row, shows_nothing=True)
ROWS = [
    # (File, ARG): what the probe is given, or nothing started
    row("launch_file_and_arg", arg="--report {report} --exit 0", launched=True,
        argv=["--report", "{report}", "--exit", "0"],
        command_line='"{work}\\install.exe" --report {report} --exit 0'),
    row("launch_probe_exit_code_3", arg="--report {report} --exit 3", launched=True,
        argv=["--report", "{report}", "--exit", "3"],
        command_line='"{work}\\install.exe" --report {report} --exit 3'),
    row("launch_no_file", program=None),
    row("launch_missing_program", program="absent.exe", code=LAUNCH_FAILED),
    row("archive_the_engine_rejects", archive=b"this is not a ZIP archive" * 10,
        code=EXTRACTION_FAILED + ENGINE_FORMAT),
    row("container_cut_short_in_the_archive_data", shows_nothing=False,
        members={"install.exe": Tool("probe")}, cut=half_the_archive,
        box=(ERROR_CAPTION, "Stream read error"), work_folder_at_box=False, code=RUN_ERROR),
    # The archive entry's name is joined to the work folder; one that
    # climbs out of it is refused as a file that cannot be made there.
    row("archive_name_that_leaves_the_work_folder", shows_nothing=False,
        archive_name="..\\escaped.zip",
        box=(ERROR_CAPTION, "Cannot create file {work}\\..\\escaped.zip"), code=RUN_ERROR,
        not_in_temp=["escaped.zip"]),
    # A file of that name is there, so start-up leaves it; it cannot be
    # loaded, and neither can the carried copy that the run then takes.
    row("no_loadable_library", shows_nothing=False, members={"install.exe": Tool("probe")},
        installed=b"MZ not a library", library=b"MZ not a library either",
        box=("Warning", None), code=1,
        left={CONFIG_NAME.lower(), ARCHIVE_NAME, CARRIED_LIBRARY.lower()}),
]


@with_rows(ROWS)
class RunSequenceTest(RowCase):
    # Each run installs this build's library, so that none older is found there.
    fresh_library = True

    def setUp(self):
        super().setUp()
        self.default_report = self.fresh_path(self.sb.drive_c / "probe-report.json")

    # --- building and running ---

    def probe_arg(self, *extra: str) -> str:
        return " ".join(["--report", self.sb.win_path(self.report), *extra])

    def probe_installer(self, config: bytes) -> Path:
        archive = make_zip({"install.exe": self.probe, "data/readme.txt": "read me\r\n"})
        return self.pack_payload(archive, config)

    def work_dir_win(self) -> str:
        return self.sb.win_path(self.sb.work_dir) + "\\"

    # --- cases ---

    def test_shipped_run_is_silent_and_leaves_nothing(self):
        exe = self.probe_installer(launch_config())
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
                exe = self.probe_installer(launch_config("install.exe", arg))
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
        exe = self.probe_installer(launch_config("install.exe", self.probe_arg()))
        code, _ = self.run_watched(exe)
        self.assertEqual(code, 0)
        report = self.read_report()
        self.assertEqual(report["module"].lower(),
                         (self.work_dir_win() + "install.exe").lower())
        self.assertEqual(report["current_dir"].lower(), self.work_dir_win().rstrip("\\").lower())
        self.assert_folder_gone()


if __name__ == "__main__":
    unittest.main()
