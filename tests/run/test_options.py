"""The run-time options in whole runs of the real stub under wine: installers
packed by sfxpack from a folder, as a vendor packs them, each case beside the
same installer packed without the option, which must run as it always has.

The folder holds the tests' probe (tests/win/probe) as install.exe: it reports
its command line, current folder and the files there, and exits as told. For
the wait on the whole process tree it starts a child that outlives it and
holds, after the probe has ended, until the test lets it go.
"""

import json
import time
import unittest
from pathlib import Path

from harness import Hold, Sandbox, pack_folder

LIBRARY = "Dunzip32.dll"
# The carried copy in the work folder: a name that no archive member can take.
CARRIED_LIBRARY = "Dunzip32\x7f.dll"
UTF8_LOCALE = "en_US.UTF-8"  # code page 1252; Unix arguments read as UTF-8


class RunOptionsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.probe = cls.sb.tool("probe")
        if cls.sb.sfxpack is None:
            raise unittest.SkipTest("no host sfxpack given (SFX_HOST_TOOLS_DIR)")

    def setUp(self):
        sb = self.sb
        sb.reset_temp()
        self.addCleanup(sb.reset_temp)
        self.case_dir = sb.out / self.id().rsplit(".", 1)[-1]
        sb.remove(self.case_dir)
        self.case_dir.mkdir(parents=True)
        # Reports go to a short path: an installer packed without the options
        # still passes at most 512 characters of its command line on.
        self.reports = sb.drive_c / "sfx-options"
        sb.remove(self.reports)
        self.reports.mkdir()
        self.addCleanup(sb.remove, self.reports)
        # system32 is shared between the tests of this prefix: put the library back.
        preserved = sb.preserved(sb.system32 / LIBRARY)
        preserved.__enter__()
        self.addCleanup(preserved.__exit__, None, None, None)

    # --- building and running ---

    def installer(self, name: str, *options: str, arg: str = "", program: bytes = None) -> Path:
        """The probe as install.exe beside a data file, reporting to name.json."""
        folder = self.case_dir / (name + "-dir")
        folder.mkdir()
        (folder / "install.exe").write_bytes(program or self.probe.read_bytes())
        (folder / "data").mkdir()
        (folder / "data" / "readme.txt").write_text("read me\r\n")
        report = self.sb.win_path(self.report(name))
        return pack_folder(self.case_dir / (name + ".exe"), folder, "install.exe", *options,
                           args=f"--report {report} {arg}".rstrip())

    def report(self, name: str) -> Path:
        return self.reports / (name + ".json")

    @staticmethod
    def read_report(path: Path) -> dict:
        return json.loads(path.read_text(encoding="utf-8"))

    def assert_folder_gone(self):
        self.assertFalse(self.sb.work_dir.exists(),
                         f"left behind: {sorted(self.sb.tree(self.sb.work_dir))}")

    def wait_for_file(self, path: Path, timeout: float = 300) -> None:
        deadline = time.monotonic() + timeout
        while not path.exists():
            if time.monotonic() > deadline:
                self.fail(f"{path.name} never appeared")
            time.sleep(0.05)

    # --- cases ---

    def test_exit_code(self):
        # (name, options, the probe's exit code, the installer's)
        cases = [
            ("kept_to_itself", [], 3, 0),
            ("passed", ["--pass-exit-code"], 3, 3),
            ("passed_zero", ["--pass-exit-code"], 0, 0),
            ("passed_large", ["--pass-exit-code"], 200, 200),
        ]
        for name, options, probe_code, expected in cases:
            with self.subTest(name):
                exe = self.installer(name, *options, arg=f"--exit {probe_code}")
                result = self.sb.run(exe, timeout=90)
                self.assertEqual(result.returncode, expected)
                self.assertEqual(self.read_report(self.report(name))["argv"][-1], str(probe_code))
                self.assert_folder_gone()

    def test_program_that_cannot_start_keeps_the_installers_own_code(self):
        exe = self.installer("broken", "--pass-exit-code", program=b"not a program at all\r\n")
        result = self.sb.run(exe, timeout=90)
        self.assertEqual(result.returncode, 2)  # the program could not be started
        self.assertFalse(self.report("broken").exists())
        self.assert_folder_gone()

    def test_own_arguments(self):
        given = ["/S", "two words", 'a"b', "back\\slash\\", "\u043f\u0440\u0438\u0432\u0435\u0442",
                 "\u65e5\u672c\u8a9e", "\U0001f600"]
        # (name, options, the installer's own arguments, what reaches the probe after ARG)
        cases = [
            ("not_passed", [], given, []),
            ("passed", ["--pass-args"], given, given),
            ("none_given", ["--pass-args"], [], []),
        ]
        for name, options, own, expected in cases:
            with self.subTest(name):
                exe = self.installer(name, *options, arg="--exit 0")
                result = self.sb.run(exe, *own, timeout=90, locale=UTF8_LOCALE)
                self.assertEqual(result.returncode, 0)
                report = self.read_report(self.report(name))
                self.assertEqual(report["argv"][1:], ["--report", self.sb.win_path(self.report(name)),
                                                      "--exit", "0", *expected])
                self.assert_folder_gone()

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

    def test_per_user_library_in_the_work_folder(self):
        system_copy = self.sb.system32 / LIBRARY
        broken = b"MZ not a library"
        # (name, options, the system folder's copy before: None or its bytes, after)
        cases = [
            ("per_user_without_system_copy", ["--per-user"], None, None),
            ("per_user_beside_a_broken_copy", ["--per-user"], broken, broken),
            ("installed_without_the_option", [], None, self.sb.dunzip.read_bytes()),
        ]
        for name, options, before, after in cases:
            with self.subTest(name):
                self.sb.reset_temp()
                self.sb.remove(system_copy)
                if before is not None:
                    system_copy.write_bytes(before)
                exe = self.installer(name, *options)
                result = self.sb.run(exe, timeout=90)
                self.assertEqual(result.returncode, 0)
                files = self.read_report(self.report(name))["files"]
                self.assertEqual(CARRIED_LIBRARY in files, bool(options), files)
                self.assertEqual(system_copy.read_bytes() if system_copy.exists() else None, after)
                self.assert_folder_gone()


if __name__ == "__main__":
    unittest.main()
