"""Start-up of the real stub under wine: paths, work folder, library, configuration entry.

The carried archive holds the tests' utils_child as install.exe, started with
"snapshot DIR": once a run goes on past start-up, it copies the work folder's
files to DIR before the run removes them. Where nothing was launched (no run
control, or a run that stops at start-up), the work folder itself is read.
"""

import struct
import unittest
from pathlib import Path

from harness import Payload, Sandbox, container_bytes, make_zip, pack_installer, write_installer

CONFIG_NAME = "Self.cfg"
LIBRARY = "Dunzip32.dll"


class StartupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.library_bytes = cls.sb.dunzip.read_bytes()
        cls.stub_bytes = cls.sb.stub.read_bytes()

    code_page = "cp1252"

    def setUp(self):
        sb = self.sb
        sb.reset_temp()
        self.addCleanup(sb.reset_temp)
        self.case_dir = sb.out / self.id().rsplit(".", 1)[-1]
        sb.remove(self.case_dir)
        self.case_dir.mkdir(parents=True)
        self.snapshot = self.case_dir / "snapshot"
        self.library_path = sb.system32 / LIBRARY
        # The prefix's system32 is shared: every case puts the library back.
        preserved = sb.preserved(self.library_path)
        preserved.__enter__()
        self.addCleanup(preserved.__exit__, None, None, None)

    # --- building and running ---

    def config_text(self, extra: bytes = b"") -> bytes:
        return (b"[Launch]\r\nFile=install.exe\r\nARG=snapshot "
                + self.sb.win_path(self.snapshot).encode() + b"\r\n" + extra)

    def payload(self, **changes) -> Payload:
        archive = make_zip({"install.exe": self.sb.tool_bytes("utils_child")})
        fields = dict(config=(CONFIG_NAME, self.config_text()), archive=("data.zip", archive),
                      library=self.library_bytes)
        fields.update(changes)
        return Payload(**fields)

    def installer(self, payload=None, name="setup.exe") -> Path:
        return pack_installer(self.case_dir / name, payload or self.payload())

    def run_stub(self, exe: Path, locale=None, timeout=90):
        return self.sb.run(exe, locale=locale, timeout=timeout)

    def run_to_error_box(self, exe: Path):
        """Runs the stub to its "Application Error" box, presses OK; gives the
        box's message and the exit code."""
        return self.sb.run_to_box(exe, "Application Error", shot=self.case_dir.name)

    def seen_work_folder(self, work_dir: Path) -> Path:
        """The work folder's files as the launched program saw them, or the
        work folder itself when nothing was launched."""
        return self.snapshot if self.snapshot.is_dir() else work_dir

    def assert_started_up(self, work_dir: Path, config: bytes):
        seen = self.seen_work_folder(work_dir)
        self.assertEqual((seen / CONFIG_NAME).read_bytes(), config, f"configuration in {seen}")
        if seen == self.snapshot:
            launched_in = (self.snapshot / "cwd.txt").read_bytes()
            self.assertEqual(launched_in.rstrip(b"\\").lower(),
                             self.sb.win_path(work_dir).encode(self.code_page).lower())

    def remove_library(self):
        self.sb.remove(self.library_path)

    # --- the normal run and what it leaves ---

    def test_normal_startup_installs_library_and_writes_configuration(self):
        self.remove_library()
        result = self.run_stub(self.installer())
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.library_path.read_bytes(), self.library_bytes)
        self.assert_started_up(self.sb.work_dir, self.config_text())

    def test_library_already_installed_is_not_rewritten(self):
        # A different, still loadable library: the same image with bytes behind it.
        installed = self.library_bytes + b"installed earlier"
        self.library_path.write_bytes(installed)
        result = self.run_stub(self.installer())
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.library_path.read_bytes(), installed)
        self.assert_started_up(self.sb.work_dir, self.config_text())

    def test_left_work_folder_is_not_the_runs_as_it_stands(self):
        self.sb.work_dir.mkdir()
        (self.sb.work_dir / CONFIG_NAME).write_bytes(b"[Launch]\r\nFile=old.exe\r\n" * 40)
        (self.sb.work_dir / "left.txt").write_bytes(b"from an earlier run")
        result = self.run_stub(self.installer())
        self.assertEqual(result.returncode, 0)
        # Emptied and made afresh; an elevated run that cannot tell who made
        # it (wine keeps no labels) works in a sibling instead.
        launched_in = (self.snapshot / "cwd.txt").read_bytes().rstrip(b"\\").lower()
        work_dir = next(p for p in (self.sb.work_dir, self.sb.temp / "_TempDir.2")
                        if self.sb.win_path(p).encode().lower() == launched_in)
        self.assert_started_up(work_dir, self.config_text())
        self.assertFalse((self.snapshot / "left.txt").exists())

    # --- silent ends with exit code 0 ---

    def assert_nothing_installed(self):
        self.assertIsNone(self.sb.find_nocase(self.sb.system32, LIBRARY))

    def test_file_named_like_the_work_folder_gives_a_sibling(self):
        self.sb.work_dir.write_bytes(b"not a folder")
        result = self.run_stub(self.installer())
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.sb.work_dir.read_bytes(), b"not a folder")
        self.assert_started_up(self.sb.temp / "_TempDir.2", self.config_text())

    def test_file_without_container_ends_silently(self):
        good = container_bytes(self.payload(), self.library_bytes)
        image = self.stub_bytes
        cases = [
            ("trailer zero", image + good, 0),
            ("trailer negative", image + good, -1),
            ("trailer behind the end", image + good, len(image) + len(good) + 4 + 100),
            ("trailer in the last three bytes", image + good, len(image) + len(good) + 1),
            ("version 0", image + struct.pack("<i", 0) + good[4:], len(image)),
            ("version 2", image + struct.pack("<i", 2) + good[4:], len(image)),
        ]
        self.remove_library()
        for name, body, trailer in cases:
            with self.subTest(name):
                self.sb.remove(self.sb.work_dir)
                exe = self.case_dir / "setup.exe"
                exe.write_bytes(body + struct.pack("<i", trailer))
                result = self.run_stub(exe)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(self.sb.work_dir.is_dir(), "the work folder stays")
                self.assertEqual(list(self.sb.work_dir.iterdir()), [])
                self.assert_nothing_installed()

    # --- errors: the "Application Error" box, exit code 1 ---

    def test_container_cut_short_in_the_library_reports_stream_read_error(self):
        self.remove_library()
        whole = container_bytes(self.payload(), self.library_bytes)
        cut = whole[: 9 + len(self.library_bytes) // 2]
        exe = write_installer(self.case_dir / "cut.exe", self.stub_bytes, cut)
        message, code = self.run_to_error_box(exe)
        self.assertEqual(message, "Stream read error")
        self.assertEqual(code, 1)
        self.assert_nothing_installed()
        self.assertEqual(list(self.sb.work_dir.iterdir()), [])

    def test_folder_at_library_path_reports_cannot_create(self):
        self.remove_library()
        self.library_path.mkdir()
        message, code = self.run_to_error_box(self.installer())
        self.assertEqual(message, "Cannot create file C:\\windows\\system32\\" + LIBRARY)
        self.assertEqual(code, 1)
        self.assertEqual(list(self.library_path.iterdir()), [])
        self.assertEqual(list(self.sb.work_dir.iterdir()), [], "nothing extracted")

    def test_configuration_name_that_leaves_the_work_folder_is_refused(self):
        # The entry's name is joined to the work folder; one that climbs out
        # of it or names a folder must not write anywhere else.
        temp = self.sb.work_dir.parent
        for name in ("..\\escaped.cfg", "../escaped.cfg", "sub\\x.cfg", "C:escaped.cfg"):
            with self.subTest(name=name):
                self.sb.reset_temp()
                exe = self.installer(self.payload(config=(name, self.config_text())))
                message, code = self.run_to_error_box(exe)
                self.assertEqual(message, "Cannot create file " + self.sb.win_path(self.sb.work_dir)
                                 + "\\" + name)
                self.assertEqual(code, 1)
                self.assertFalse((temp / "escaped.cfg").exists())
                self.assertEqual(list(self.sb.work_dir.iterdir()), [])

    # --- the temp folder as the system reports it ---

    def test_temp_folder_paths(self):
        # (locale, temp folder name, TEMP written with a trailing backslash)
        cases = [
            ("en_US.UTF-8", "sfx temp", False),
            ("en_US.UTF-8", "sfx temp", True),
            # Code page 932: "表" and "ソ" end in the trail byte 0x5C.
            ("ja_JP.UTF-8", "sfx表", False),
            ("ja_JP.UTF-8", "sfxソ", True),
            # Code page 1252: the same bytes are "•" followed by a backslash.
            ("en_US.UTF-8", "sfx•", False),
        ]
        for locale, name, trailing in cases:
            with self.subTest(locale=locale, folder=name, trailing=trailing):
                self.sb.remove(self.snapshot)
                temp = self.sb.drive_c / name
                self.sb.remove(temp)
                temp.mkdir()
                self.addCleanup(self.sb.remove, temp)
                win_value = self.sb.win_path(temp) + ("\\" if trailing else "")
                self.sb.set_temp(temp, win_value)
                self.code_page = "cp932" if locale.startswith("ja") else "cp1252"
                result = self.run_stub(self.installer(), locale=locale)
                self.assertEqual(result.returncode, 0)
                # The work folder is temp + "_TempDir" (removed again at the end
                # of a whole run), and nothing else was made beside it.
                self.assertLessEqual({p.name for p in temp.iterdir()}, {"_TempDir"})
                self.assert_started_up(temp / "_TempDir", self.config_text())
                self.sb.restore_temp()

    def test_work_folder_that_is_a_link_is_not_written_through(self):
        elsewhere = self.case_dir / "elsewhere"
        elsewhere.mkdir()
        (elsewhere / "keep.txt").write_bytes(b"keep")
        self.sb.work_dir.symlink_to(elsewhere, target_is_directory=True)
        self.remove_library()
        result = self.run_stub(self.installer())
        self.assertEqual(result.returncode, 0)
        self.assertEqual(sorted(p.name for p in elsewhere.iterdir()), ["keep.txt"])
        self.assertEqual((elsewhere / "keep.txt").read_bytes(), b"keep")
        # Wine cannot remove a directory link (its removal fails with error
        # 145): the run goes on in a sibling of its own.
        work_dir = self.sb.temp / "_TempDir.2" if self.sb.work_dir.is_symlink() else self.sb.work_dir
        self.assert_started_up(work_dir, self.config_text())


if __name__ == "__main__":
    unittest.main()
