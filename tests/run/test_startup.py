"""Start-up of the real stub under wine: paths, work folder, library, configuration entry.

The carried archive holds the tests' utils_child as install.exe, started with
"snapshot DIR": once a run goes on past start-up, it copies the work folder's
files to DIR before the run removes them. Where nothing was launched (no run
control, or a run that stops at start-up), the work folder itself is read.
"""

import functools
import struct
import unittest
from pathlib import Path

from harness import (ABSENT, EMPTY, FOLDER, KEEP, Payload, Row, RowCase, Tool, container_bytes,
                     make_zip, pack_installer, with_rows)

CONFIG_NAME = "Self.cfg"
LIBRARY = "Dunzip32.dll"
ERROR_BOX = "Application Error"


def without_container(trailer, version=1):
    """The stub and a sound container of another format `version`, ended by a
    trailer that `trailer(stub size, container size)` gives."""
    def file(case):
        image = case.sb.stub.read_bytes()
        good = container_bytes(case.payload(), case.sb.dunzip.read_bytes())
        body = image + struct.pack("<i", version) + good[4:]
        return body + struct.pack("<i", trailer(len(image), len(good)))
    return file


row = functools.partial(Row, members={"install.exe": Tool("utils_child")},
                        arg="snapshot {snapshot}", installed=ABSENT)
# Silent ends with exit code 0: nothing installed, the work folder made and left empty.
silent = functools.partial(row, left=EMPTY, installed_after=ABSENT)
# Errors: the "Application Error" box, exit code 1, nothing extracted.
error = functools.partial(row, code=1, left=EMPTY)
ROWS = [
    silent("no_container_trailer_zero", file=without_container(lambda image, good: 0)),
    silent("no_container_trailer_negative", file=without_container(lambda image, good: -1)),
    silent("no_container_trailer_behind_the_end",
           file=without_container(lambda image, good: image + good + 4 + 100)),
    silent("no_container_trailer_in_the_last_three_bytes",
           file=without_container(lambda image, good: image + good + 1)),
    silent("no_container_version_0", file=without_container(lambda image, good: image, 0)),
    silent("no_container_version_2", file=without_container(lambda image, good: image, 2)),
    error("container_cut_short_in_the_library_reports_stream_read_error",
          cut=lambda container, archive, library: container[:9 + len(library) // 2],
          box=(ERROR_BOX, "Stream read error"), installed_after=ABSENT),
    error("folder_at_library_path_reports_cannot_create", installed=FOLDER,
          box=(ERROR_BOX, "Cannot create file C:\\windows\\system32\\" + LIBRARY),
          installed_after=FOLDER),
    # The entry's name is joined to the work folder; one that climbs out of
    # it or names a folder must not write anywhere else.
    *[error(f"configuration_name_{what}_is_refused", config_name=name, installed=KEEP,
            box=(ERROR_BOX, "Cannot create file {work}\\" + name), not_in_temp=["escaped.cfg"])
      for what, name in [("climbing_out", "..\\escaped.cfg"),
                         ("climbing_out_by_slash", "../escaped.cfg"),
                         ("in_a_folder", "sub\\x.cfg"), ("on_a_drive", "C:escaped.cfg")]],
]


@with_rows(ROWS)
class StartupTest(RowCase):
    code_page = "cp1252"

    def setUp(self):
        super().setUp()
        self.snapshot = self.case_dir / "snapshot"
        self.library_path = self.sb.system32 / LIBRARY

    def placeholders(self):
        return dict(super().placeholders(), snapshot=self.sb.win_path(self.snapshot))

    # --- building and running ---

    def config_text(self, extra: bytes = b"") -> bytes:
        return (b"[Launch]\r\nFile=install.exe\r\nARG=snapshot "
                + self.sb.win_path(self.snapshot).encode() + b"\r\n" + extra)

    def payload(self, **changes) -> Payload:
        archive = make_zip({"install.exe": self.sb.tool_bytes("utils_child")})
        fields = dict(config=(CONFIG_NAME, self.config_text()), archive=("data.zip", archive),
                      library=self.sb.dunzip.read_bytes())
        fields.update(changes)
        return Payload(**fields)

    def installer(self, payload=None, name="setup.exe") -> Path:
        return pack_installer(self.case_dir / name, payload or self.payload())

    def run_stub(self, exe: Path, locale=None, timeout=90):
        return self.sb.run(exe, locale=locale, timeout=timeout)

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
        self.assertEqual(self.library_path.read_bytes(), self.sb.dunzip.read_bytes())
        self.assert_started_up(self.sb.work_dir, self.config_text())

    def test_library_already_installed_is_not_rewritten(self):
        # A different, still loadable library: the same image with bytes behind it.
        installed = self.sb.dunzip.read_bytes() + b"installed earlier"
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

    def test_file_named_like_the_work_folder_gives_a_sibling(self):
        self.sb.work_dir.write_bytes(b"not a folder")
        result = self.run_stub(self.installer())
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.sb.work_dir.read_bytes(), b"not a folder")
        self.assert_started_up(self.sb.temp / "_TempDir.2", self.config_text())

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
