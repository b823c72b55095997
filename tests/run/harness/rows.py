"""Whole runs as rows of a table, read by one driver.

Cases that differ only in the installer, the machine before the run and how
the run must end are rows, in the way of libzip's regress/*.test files: a
`Row` says what is packed, what the system folder holds, how the run is
started and what it must end with; `with_rows(rows)` makes each row a test
method `test_<name>` of a RowCase class, which runs it (RowCase.run_row).
A test file gives its own defaults with functools.partial:

    row = functools.partial(Row, arg="--report {report} --exit 0")
    ROWS = [
        row("missing_program", program="absent.exe", code=LAUNCH_FAILED),
        row("not_a_zip_archive", archive=b"not a ZIP archive" * 10, code=103),
        row("cut_in_the_library", cut=lambda container, archive, library: container[:100],
            box=("Application Error", "Stream read error"), code=1, left=EMPTY),
    ]

    @with_rows(ROWS)
    class StartupRows(RowCase):
        ...

Values that the case only knows at run time: `Tool("probe")` is a test
program's bytes; a callable is called with the case; "{report}" (the probe's
report), "{work}" (the work folder) and the names of `placeholders()` in a
text or bytes value are the case's Windows paths.
"""

import contextlib
import re
import sys
from dataclasses import dataclass
from typing import Any, Callable, Dict, Optional, Sequence, Tuple

from .case import ARCHIVE_NAME, CONFIG_NAME, LIBRARY, RunCase
from .container import (Payload, container_bytes, launch_config, make_zip, pack_folder,
                        pack_installer, write_installer)
from .hold import StatusLog

# The carried library as start-up writes it into the work folder: a name
# that no archive member can take.
CARRIED_LIBRARY = "Dunzip32\x7f.dll"


@dataclass(frozen=True)
class Tool:
    """The bytes of a test program of the Windows tree (tests/win)."""
    name: str


class _State:
    def __init__(self, name: str) -> None:
        self.name = name

    def __repr__(self) -> str:
        return self.name


# The system folder's library before a run (`installed`) and after it (`installed_after`).
KEEP = _State("KEEP")          # as the case found it (the prefix's, put back afterwards)
ABSENT = _State("ABSENT")      # no file of that name, in any letter case
FOLDER = _State("FOLDER")      # an empty folder in its place (before: the create fails)
OURS = _State("OURS")          # this build's library
SAME = _State("SAME")          # after: what was there before the run
# The work folder after a run (`left`).
GONE = _State("GONE")          # removed
EMPTY = _State("EMPTY")        # there, and empty

Value = Any  # bytes, str, Tool, or a callable of the case giving one of those


@dataclass(frozen=True)
class Row:
    """One whole run. The fields left at their defaults are the usual
    installer (install.exe, the tests' probe, reporting to the case's
    report; a readme beside it) and the usual end (exit code 0, nothing
    launched, the work folder gone)."""

    name: str
    # --- the installer: the harness's container unless `packed` or `file` says otherwise ---
    program: Optional[str] = "install.exe"  # [Launch] File (None: no such line)
    arg: Optional[str] = "--report {report}"  # [Launch] ARG (None: no such line)
    config: Optional[Value] = None  # the whole configuration entry instead of program/arg
    members: Optional[Dict[str, Value]] = None  # the archive (Python's zipfile) ...
    archive: Optional[Value] = None  # ... or these bytes
    config_name: str = CONFIG_NAME
    archive_name: str = ARCHIVE_NAME
    show_window: bool = False
    library: Optional[Value] = None  # the carried library (default this build's)
    # (container, archive, library) -> what of the container the file holds
    cut: Optional[Callable[[bytes, bytes, bytes], bytes]] = None
    file: Optional[Value] = None  # the whole installer file
    packed: Optional[Sequence[str]] = None  # sfxpack's options: the members packed from a folder
    refused_by_sfxpack: Optional[str] = None  # sfxpack refuses the payload, saying this
    # --- the machine before the run ---
    installed: Value = KEEP  # the system folder's library: KEEP, ABSENT, FOLDER, OURS or bytes
    before: Optional[Callable] = None
    # --- the run ---
    run_args: Sequence[str] = ()
    locale: Optional[str] = None
    hook: Sequence[str] = ()  # the status-line hook's pause points or "refuse:create"
    # --- how it must end ---
    code: Optional[int] = 0  # None: not checked
    box: Optional[Tuple[str, Any]] = None  # (caption, message: text, regex, or None for any)
    status: Optional[Sequence[Any]] = None  # every status text in order (text or regex)
    shows_nothing: bool = False  # no window of the stub's seen meanwhile
    work_folder_at_box: Optional[bool] = None  # the work folder there while the box stands
    launched: bool = False  # the probe ran (its report is there)
    argv: Optional[Sequence[str]] = None  # the probe's arguments
    command_line: Optional[str] = None  # the probe's command line
    carried: Optional[bool] = None  # the probe saw the carried library in its folder
    left: Any = GONE  # the work folder afterwards: GONE, EMPTY, a set of names, None
    installed_after: Any = None  # the system folder's library: ABSENT, OURS, SAME, FOLDER, bytes
    not_in_temp: Sequence[str] = ()  # names that nothing may make beside the work folder
    after: Optional[Callable] = None  # further checks, given the case


def with_rows(rows: Sequence[Row]):
    """A class decorator: each row becomes the test method test_<row.name>."""
    def add(cls):
        for row in rows:
            name = "test_" + row.name
            if hasattr(cls, name):
                raise ValueError(f"{cls.__name__} has {name} twice")
            setattr(cls, name, _method(row))
        return cls
    return add


def _method(row: Row):
    def test(self):
        self.run_row(row)
    test.__doc__ = row.name.replace("_", " ")
    return test


class RowCase(RunCase):
    """A RunCase whose test methods are rows (with_rows)."""

    # --- values ---

    def placeholders(self) -> Dict[str, str]:
        """The names that a row's texts may hold, and the Windows paths they stand for."""
        return {"report": self.sb.win_path(self.report), "work": self.sb.win_path(self.sb.work_dir)}

    def fill(self, value):
        if isinstance(value, (list, tuple)):
            return type(value)(self.fill(v) for v in value)
        if isinstance(value, re.Pattern) or value is None:
            return value
        for key, path in self.placeholders().items():
            if isinstance(value, bytes):
                value = value.replace(b"{%s}" % key.encode(), path.encode("cp1252"))
            else:
                value = value.replace("{%s}" % key, path)
        return value

    def resolve(self, value):
        """A row's value as bytes (or text) for this case."""
        if isinstance(value, Tool):
            return self.sb.tool_bytes(value.name)
        if callable(value):
            return self.resolve(value(self))
        return self.fill(value)

    # --- the installer ---

    def row_members(self, row: Row) -> Dict[str, bytes]:
        members = row.members if row.members is not None else {
            "install.exe": Tool("probe"), "data/readme.txt": "read me\r\n"}
        return {name: self.resolve(data) for name, data in members.items()}

    def row_config(self, row: Row) -> bytes:
        if row.config is not None:
            config = self.resolve(row.config)
            return config if isinstance(config, bytes) else config.encode("cp1252")
        return launch_config(self.fill(row.program), self.fill(row.arg))

    def row_installer(self, row: Row):
        exe = self.case_dir / "setup.exe"
        if row.file is not None:
            exe.write_bytes(self.resolve(row.file))
            return exe
        if row.packed is not None:
            folder = self.write_folder(self.case_dir / "dir", self.row_members(row))
            return pack_folder(exe, folder, row.program, *row.packed, args=self.fill(row.arg))
        archive = (self.resolve(row.archive) if row.archive is not None
                   else make_zip(self.row_members(row)))
        config = self.row_config(row)
        if row.refused_by_sfxpack is not None:
            self.assert_refused_by_sfxpack(row, config, archive)
        library = self.resolve(row.library) if row.library is not None else None
        payload = Payload(config=(row.config_name, config), archive=(row.archive_name, archive),
                          show_window=int(row.show_window), library=library)
        if row.cut is None:
            return pack_installer(exe, payload)
        library = library if library is not None else self.sb.dunzip.read_bytes()
        container = container_bytes(payload, library)
        return write_installer(exe, self.sb.stub.read_bytes(), row.cut(container, archive, library))

    def assert_refused_by_sfxpack(self, row: Row, config: bytes, archive: bytes):
        """sfxpack, given the same configuration and archive, refuses them (exit
        code 2) with the row's words: the installer is packed around it."""
        config_file = self.case_dir / f"{row.name}.cfg"
        archive_file = self.case_dir / row.archive_name
        config_file.write_bytes(config)
        archive_file.write_bytes(archive)
        refused = self.sfxpack("-o", self.case_dir / f"{row.name}-packed.exe",
                               "--config", config_file, "--archive", archive_file,
                               "--config-name", row.config_name, "--stub", self.sb.stub,
                               "--library", self.sb.dunzip)
        self.assertEqual(refused.returncode, 2, refused.stderr.decode(errors="replace"))
        self.assertIn(row.refused_by_sfxpack, refused.stderr.decode("utf-8", "replace"))

    # --- the machine ---

    def prepare(self, row: Row) -> Optional[bytes]:
        """Puts the row's library in the system folder; gives what is there then."""
        installed = self.sb.system32 / LIBRARY
        if row.installed is not KEEP:
            self.sb.remove(installed)
            if row.installed is FOLDER:
                installed.mkdir()
            elif row.installed is OURS:
                installed.write_bytes(self.sb.dunzip.read_bytes())
            elif row.installed is not ABSENT:
                installed.write_bytes(self.resolve(row.installed))
        if row.before is not None:
            row.before(self)
        return installed.read_bytes() if installed.is_file() else None

    # --- the run ---

    def run_watched(self, exe, *args: str, locale: Optional[str] = None):
        """Runs the stub to its end and lists every top-level window of its
        own that it showed meanwhile. What the stub (or wine for it) wrote on
        stderr is passed on, so that a run that ended without a window says why."""
        errors = self.case_dir / "stub-stderr.txt"
        process = self.sb.start(exe, *args, locale=locale, cwd=self.case_dir, errors_to=errors)
        shown = []
        try:
            while process.poll() is None:
                for window in self.sb.ui.list():
                    if window.get("caption") in ("SelfExtract", "Error", "Warning"):
                        shown.append(window.get("caption"))
            code = process.wait(120)
        finally:
            if process.poll() is None:
                process.kill()
            process.communicate()
            said = errors.read_text(encoding="utf-8", errors="replace").strip()
            if said:
                print(f"{exe.name} (exit code {process.returncode}) said: {said}",
                      file=sys.stderr, flush=True)
        return code, shown

    def run_row(self, row: Row) -> None:
        exe = self.row_installer(row)
        planted = self.prepare(row)
        seen = {}
        message = texts = shown = None
        said = ""
        with contextlib.ExitStack() as stack:
            log = None
            if row.hook or row.status is not None:
                log = stack.enter_context(StatusLog(self.sb, f"sfx-row-{self.case_dir.name}",
                                                    *row.hook))
            if row.box is not None:
                assert not row.run_args, "a run to a box takes no arguments here"
                message, code = self.sb.run_to_box(
                    exe, row.box[0], shot=self.case_dir.name, locale=row.locale, cwd=self.case_dir,
                    at_box=lambda: seen.update(work_folder=self.sb.work_dir.exists()))
            elif row.shows_nothing:
                code, shown = self.run_watched(exe, *row.run_args, locale=row.locale)
            else:
                result = self.sb.run(exe, *row.run_args, locale=row.locale, cwd=self.case_dir,
                                     timeout=120)
                code, said = result.returncode, result.stderr[-2000:].decode(errors="replace")
        if log is not None:
            texts = log.texts
        self.check_row(row, code, said, message, texts, shown, seen, planted)

    # --- how it ended ---

    def check_row(self, row: Row, code, said, message, texts, shown, seen, planted) -> None:
        if row.code is not None:
            self.assertEqual(code, row.code, said)
        if row.box is not None:
            caption, expected = row.box
            self.assertIsNotNone(message, f"no {caption!r} box with a message")
            self.assertText(message, self.fill(expected))
        if row.status is not None:
            expected = self.fill(row.status)
            self.assertEqual(len(texts), len(expected), texts)
            for text, want in zip(texts, expected):
                self.assertText(text, want)
        if row.shows_nothing:
            self.assertEqual(shown, [], "a window was shown in a silent run")
        if row.work_folder_at_box is not None:
            self.assertEqual(seen["work_folder"], row.work_folder_at_box,
                             "the work folder while the box stood")
        temp = sorted(self.sb.tree(self.sb.temp)) if self.sb.temp.exists() else None
        self.assertEqual(self.report.exists(), row.launched,
                         f"launched: {self.report.exists()} (exit code {code}, temp folder {temp})")
        if row.launched:
            report = self.read_report()
            if row.argv is not None:
                self.assertEqual(report["argv"][1:], list(self.fill(row.argv)))
            if row.command_line is not None:
                self.assertEqual(report["command_line"], self.fill(row.command_line))
            if row.carried is not None:
                self.assertEqual(CARRIED_LIBRARY.lower() in {f.lower() for f in report["files"]},
                                 row.carried, report["files"])
        self.assert_left(row.left)
        self.assert_installed(row.installed_after, planted)
        for name in row.not_in_temp:
            self.assertFalse((self.sb.work_dir.parent / name).exists(), f"{name} was made")
        if row.after is not None:
            row.after(self)

    def assertText(self, text: str, expected) -> None:
        """`expected` is the text, a regex it matches, or None for any text."""
        if isinstance(expected, re.Pattern):
            self.assertRegex(text, expected)
        elif expected is not None:
            self.assertEqual(text, expected)

    def assert_left(self, left) -> None:
        work = self.sb.work_dir
        if left is GONE:
            self.assert_folder_gone()
        elif left is EMPTY:
            self.assertTrue(work.is_dir(), "the work folder stays")
            self.assertEqual(list(work.iterdir()), [])
        elif left is not None:
            self.assertEqual({name.lower() for name in self.sb.tree(work)}, set(left))

    def assert_installed(self, expected, planted: Optional[bytes]) -> None:
        installed = self.sb.system32 / LIBRARY
        if expected is None:
            return
        if expected is ABSENT:
            self.assertIsNone(self.sb.find_nocase(self.sb.system32, LIBRARY))
        elif expected is FOLDER:
            self.assertTrue(installed.is_dir())
            self.assertEqual(list(installed.iterdir()), [])
        else:
            if expected is OURS:
                wanted = self.sb.dunzip.read_bytes()
            elif expected is SAME:
                wanted = planted
            else:
                wanted = self.resolve(expected)
            self.assertEqual(installed.read_bytes() if installed.is_file() else None, wanted)


__all__ = ["ABSENT", "CARRIED_LIBRARY", "EMPTY", "FOLDER", "GONE", "KEEP", "OURS", "Row",
           "RowCase", "SAME", "Tool", "with_rows"]
