"""The run-time options in whole runs of the real stub under wine: installers
packed by sfxpack from a folder, as a vendor packs them, each case beside the
same installer packed without the option, which must run as it always has.

The folder holds the tests' probe (tests/win/probe) as install.exe: it reports
its command line, current folder and the files there, and exits as told. For
the wait on the whole process tree it starts a child that outlives it and
holds, after the probe has ended, until the test lets it go.
"""

import functools
import time
import unittest
from pathlib import Path

from harness import ABSENT, OURS, SAME, Hold, Row, RowCase, with_rows

UTF8_LOCALE = "en_US.UTF-8"  # code page 1252; Unix arguments read as UTF-8
GIVEN = ["/S", "two words", 'a"b', "back\\slash\\", "\u043f\u0440\u0438\u0432\u0435\u0442",
         "\u65e5\u672c\u8a9e", "\U0001f600"]

# The probe as install.exe beside a data file, packed by sfxpack with the options.
packed = functools.partial(Row, packed=[], launched=True)


def exit_code(name, options, probe_code, expected):
    return packed(name, packed=options, arg=f"--report {{report}} --exit {probe_code}",
                  code=expected, argv=["--report", "{report}", "--exit", str(probe_code)])


def own_arguments(name, options, own, expected):
    return packed(name, packed=options, arg="--report {report} --exit 0", run_args=own,
                  locale=UTF8_LOCALE, argv=["--report", "{report}", "--exit", "0", *expected])


ROWS = [
    # (options, the probe's exit code, the installer's)
    exit_code("exit_code_kept_to_itself", [], 3, 0),
    exit_code("exit_code_passed", ["--pass-exit-code"], 3, 3),
    exit_code("exit_code_passed_zero", ["--pass-exit-code"], 0, 0),
    exit_code("exit_code_passed_large", ["--pass-exit-code"], 200, 200),
    packed("program_that_cannot_start_keeps_the_installers_own_code", packed=["--pass-exit-code"],
           members={"install.exe": b"not a program at all\r\n", "data/readme.txt": "read me\r\n"},
           launched=False, code=2),  # the program could not be started
    # (options, the installer's own arguments, what reaches the probe after ARG)
    own_arguments("own_arguments_not_passed", [], GIVEN, []),
    own_arguments("own_arguments_passed", ["--pass-args"], GIVEN, GIVEN),
    own_arguments("own_arguments_none_given", ["--pass-args"], [], []),
    # (options, the system folder's copy before and after) the library in the work folder
    packed("per_user_without_system_copy", packed=["--per-user"], installed=ABSENT, carried=True,
           installed_after=ABSENT),
    packed("per_user_beside_a_broken_copy", packed=["--per-user"], installed=b"MZ not a library",
           carried=True, installed_after=SAME),
    packed("per_user_library_installed_without_the_option", installed=ABSENT, carried=False,
           installed_after=OURS),
]


@with_rows(ROWS)
class RunOptionsTest(RowCase):
    needs_sfxpack = True

    def setUp(self):
        super().setUp()
        # Reports go to a short path: an installer packed without the options
        # still passes at most 512 characters of its command line on.
        self.reports = self.fresh_path(self.sb.drive_c / "sfx-options")
        self.reports.mkdir()
        self.report = self.reports / "report.json"

    # --- building and running ---

    def installer(self, name: str, *options: str, arg: str = "") -> Path:
        """The probe as install.exe beside a data file, reporting to name.json."""
        folder = self.write_folder(self.case_dir / (name + "-dir"),
                                   {"install.exe": self.probe, "data/readme.txt": "read me\r\n"})
        report = self.sb.win_path(self.reports / (name + ".json"))
        return self.pack(name + ".exe", folder, "install.exe", *options,
                         args=f"--report {report} {arg}".rstrip())

    def wait_for_file(self, path: Path, timeout: float = 300) -> None:
        deadline = time.monotonic() + timeout
        while not path.exists():
            if time.monotonic() > deadline:
                self.fail(f"{path.name} never appeared")
            time.sleep(0.05)

    # --- cases ---

    def test_wait_for_the_whole_process_tree(self):
        for name, options in (("first_process_only", []), ("whole_tree", ["--wait-all"])):
            with self.subTest(name):
                self.sb.reset_temp()
                child_report = self.reports / f"{name}-child.json"
                # The child holds once the launched program has ended.
                hold = Hold(self.sb, self.reports / f"{name}-release", self)
                exe = self.installer(name, *options, arg=(
                    f"--child-report {self.sb.win_path(child_report)} {hold.arg}"))
                process = self.sb.start(exe)
                try:
                    if options:
                        # The launched program has ended; its child holds still.
                        hold.wait(process)
                        self.assertIsNone(process.poll(), "the installer did not wait")
                        self.assertTrue((self.sb.work_dir / "data" / "readme.txt").is_file())
                        hold.release()
                        code = process.wait(90)
                        child = self.read_report(child_report)
                        self.assertIn("data\\readme.txt", child["files"])
                        self.assertIn("Payload.zip", child["files"])
                        self.assert_folder_gone()
                    else:
                        # The installer ends while the child still holds.
                        code = process.wait(90)
                        self.assertFalse(child_report.exists())
                        self.assertFalse((self.sb.work_dir / "data").exists())
                        hold.wait()
                        hold.release()
                        self.wait_for_file(child_report)
                        self.assertNotIn("data\\readme.txt", self.read_report(child_report)["files"])
                finally:
                    hold.release()
                    if process.poll() is None:
                        process.kill()
                    process.wait()
                self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
