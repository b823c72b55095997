"""The engine library that a run uses: the installed one when it can serve,
else the copy the installer carries.

The system folder's Dunzip32.dll is never replaced. A run uses it when it
loads, has the entries "dunzip" and "dunzip_version" and is not older than
the carried library; otherwise start-up writes the carried copy into the work
folder as "Dunzip32<DEL>.dll" (a name no member can have) and the run loads
that one, which the clean-up removes with the rest. The probe's listing of
the work folder shows which was used. Planted in the system folder: an older
build of ours (tests/win/engine/older, version 0.0.1), a foreign library
without the entries (tests/unit/hostile's stand-in), a file that is no
library.
"""

import functools
import re
import unittest

from harness import (ABSENT, CARRIED_LIBRARY, CONFIG_NAME, OURS, SAME, Row, RowCase, with_rows)

ARCHIVE_NAME = "data.zip"
LIBRARY = "Dunzip32.dll"
NOT_A_LIBRARY = b"MZ this is not a library" * 40


def older(case):
    """An older build of ours (version 0.0.1)."""
    return (case.sb.tool("probe").parents[2] / "win/engine/older" / LIBRARY).read_bytes()


def foreign(case):
    """A library without the entries, which leaves a mark beside itself when it is loaded."""
    return (case.sb.tool("hostile_marker").parent / "planted/dunzip32.dll").read_bytes()


def warning(text):
    return "Warning", re.compile("(?m)^" + re.escape(text) + "$")


LEFT_ALWAYS = {CONFIG_NAME.lower(), ARCHIVE_NAME, CARRIED_LIBRARY.lower()}
# The installed library is used only when it can serve; it is kept as it was,
# or installed when missing.
used = functools.partial(Row, launched=True, installed_after=SAME)
# Neither loads: a warning, nothing launched, the work folder left as it stands.
neither = functools.partial(Row, installed=NOT_A_LIBRARY, code=1, installed_after=SAME)
ROWS = [
    used("none_installed_the_carried_one_is_installed", installed=ABSENT, carried=False,
         installed_after=OURS),
    used("the_same_build_installed", installed=OURS, carried=False),
    used("an_older_build_installed", installed=older, carried=True),
    used("a_foreign_library_without_the_entries", installed=foreign, carried=True),
    used("a_file_that_is_no_library", installed=NOT_A_LIBRARY, carried=True),
    neither("warning_when_no_library_loads_at_all", library=NOT_A_LIBRARY,
            box=warning("Could not load DUNZIP32.DLL!"), left=LEFT_ALWAYS),
    # The stand-in marks that the carried copy was loaded.
    neither("warning_when_neither_has_the_entry", library=foreign,
            box=warning("Could not load dunzip function!"),
            left=LEFT_ALWAYS | {CARRIED_LIBRARY.lower() + ".loaded"}),
]


@with_rows(ROWS)
class EngineChoiceTest(RowCase):
    def setUp(self):
        super().setUp()
        # The foreign stand-in leaves a mark beside itself when it is loaded.
        self.addCleanup(self.sb.remove, self.sb.system32 / (LIBRARY + ".loaded"))


if __name__ == "__main__":
    unittest.main()
