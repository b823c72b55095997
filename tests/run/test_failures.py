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

import functools
import os
import re
import sys
import unittest
from pathlib import Path

from harness import Row, RowCase, Tool, with_rows

sys.path.insert(0, str(Path(os.environ.get("SFX_SOURCE_DIR", Path(__file__).parents[2]))
                       / "tests/fixtures/hostile"))
from zipraw import Member, build  # noqa: E402

STARTUP_ERROR, LAUNCH_FAILED, RUN_ERROR, EXTRACTION_FAILED = 1, 2, 3, 100
# DunzipApi.h
ENGINE_FORMAT, ENGINE_ENCRYPTED, ENGINE_CHECKSUM, ENGINE_UNSAFE_NAME = 3, 5, 6, 8
EXTRACTING = "Uncompressing... please wait..."
DONE = "Done!"


def good_members(case):
    return [Member(b"install.exe", case.probe), Member(b"data/readme.txt", b"read me\r\n")]


def archive_of(*more):
    """An archive of Python's raw writer: install.exe and a readme, then `more`."""
    return lambda case: build(good_members(case) + list(more))


# (name, archive, engine code) of archives whose extraction fails.
FAILING_ARCHIVES = [
    ("not_a_zip_archive", b"this is not a ZIP archive" * 10, ENGINE_FORMAT),
    ("member_with_a_damaged_crc",
     lambda case: build([Member(b"data/damaged.bin", os.urandom(4096), method=0, crc=0x12345678)]
                        + good_members(case)), ENGINE_CHECKSUM),
    ("member_name_that_climbs_out", archive_of(Member(b"../escaped.txt", b"out")),
     ENGINE_UNSAFE_NAME),
    ("encrypted_member", archive_of(Member(b"data/secret.txt", b"secret", flags=0x0001)),
     ENGINE_ENCRYPTED),
]


def half_the_archive(container, archive, library):
    """The archive's data ends early; the trailer still finds the container."""
    return container[:len(container) - len(archive) // 2]


row = functools.partial(Row, archive=archive_of())
ROWS = [
    # A silent installer ends with its code and shows nothing.
    *[row(f"silent_{name}", archive=archive, code=EXTRACTION_FAILED + engine_code)
      for name, archive, engine_code in FAILING_ARCHIVES],
    row("silent_missing_program", program="absent.exe", code=LAUNCH_FAILED),
    row("silent_file_that_is_no_program", program="data\\readme.txt", code=LAUNCH_FAILED),
    row("silent_program_that_ends_with_3", arg="--report {report} --exit 3", launched=True),
    row("silent_nothing_to_launch", program="", arg=""),
    row("truncated_download_reports_and_ends_with_its_code",
        members={"install.exe": Tool("probe")}, archive=None, cut=half_the_archive,
        box=("Error", None), code=RUN_ERROR),
    # The window's timer runs the whole run: without the window nothing is
    # extracted or launched, and the run must not end as a success. The
    # hook refuses the window's creation as the system would.
    row("window_that_cannot_be_made_fails_the_run", hook=["refuse:create"],
        box=("Application Error",
             re.compile(r"^Cannot create the progress window \(system error ")),
        code=STARTUP_ERROR),
    # A shown window says why the extraction failed, before "Done!".
    *[row(f"shown_window_says_why_{name}", archive=archive, show_window=True,
          code=EXTRACTION_FAILED + engine_code,
          status=["Status:",
                  re.compile(rf"(?s)^Extraction failed: .*\(engine code {engine_code}\)$"), DONE])
      for name, archive, engine_code in FAILING_ARCHIVES[:2]],
    row("shown_window_says_that_the_launch_failed", program="absent.exe", arg="/S",
        show_window=True, code=LAUNCH_FAILED,
        status=["Status:", EXTRACTING, "Launch Exe Module[absent.exe /S], please wait...",
                "Launch failed: the program could not be started (system error 2)", DONE]),
    row("shown_window_of_a_good_run_keeps_its_texts", show_window=True, launched=True,
        status=["Status:", EXTRACTING,
                "Launch Exe Module[install.exe --report {report}], please wait...", DONE]),
]


@with_rows(ROWS)
class FailuresTest(RowCase):
    pass


if __name__ == "__main__":
    unittest.main()
