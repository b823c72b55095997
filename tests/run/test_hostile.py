"""Hostile archives through the real stub under wine.

Every archive of tests/fixtures/hostile/make_hostile.py goes into an
installer behind a first member install.exe (the marker program, which
records that it ran). Whatever the archive holds, a run must: change nothing
outside the work folder (a canary folder beside it, the rest of drive C and
the folder the stub runs from), end with exit code 0 in bounded time, launch
nothing after a failed extraction, and leave no work folder behind. The exit
code is 0 after a launch and 100 plus the engine's return code (100 alone
where the engine gave none) after a failed extraction.
"""

import os
import sys
import unittest
from pathlib import Path

from harness import RunCase, launch_config

sys.path.insert(0, str(Path(os.environ.get("SFX_SOURCE_DIR", Path(__file__).parents[2]))
                       / "tests/fixtures/hostile"))
import make_hostile  # noqa: E402
from zipraw import Member  # noqa: E402

# Longest run of one installer: many members under wine take a while.
TIMEOUT = {"zip64_many_members": 600}
DEFAULT_TIMEOUT = 90

# Open faults, each with what goes wrong; the case is run and must fail as described.
KNOWN_FAULTS = {}


def snapshot(root: Path, skip: Path):
    """Every path under `root` but `skip`'s tree: files with their size and
    time, folders by their presence (their times follow the work folder)."""
    shot = {}
    for folder, dirs, files in os.walk(root):
        here = Path(folder)
        dirs[:] = [d for d in dirs if here / d != skip]
        for name in dirs + files:
            path = here / name
            if path == skip:
                continue
            st = path.lstat()
            is_file = name in files
            shot[str(path.relative_to(root))] = (st.st_size, st.st_mtime_ns) if is_file else None
    return shot


def escaped_copies(root: Path):
    return [os.path.join(f, n) for f, _, names in os.walk(root) for n in names
            if n.lower() == make_hostile.ESCAPED.decode()]


class HostileArchiveRun(RunCase):
    # Wine hides files whose names begin with a dot, which Windows does
    # not; the clean-up leaves hidden files where they are, so members
    # such as ".txt" would stay for a reason that Windows does not have.
    registry_settings = [(r"HKCU\Software\Wine", "ShowDotFiles", "REG_SZ", "Y")]

    def setUp(self):
        super().setUp()
        self.canary = self.sb.temp / "canary"
        self.canary.mkdir(parents=True, exist_ok=True)
        (self.canary / "keep.txt").write_bytes(b"keep")
        self.addCleanup(self.sb.remove, self.canary)
        # Where a member name that an ANSI conversion maps by best fit ("\uFF0E\uFF0E\uFF3C")
        # would lead beside the work folder: neither extraction nor clean-up may touch it.
        self.bait = self.sb.temp / make_hostile.ESCAPED.decode()
        self.bait.write_bytes(b"bait")
        self.addCleanup(self.sb.remove, self.bait)

    def run_case(self, case):
        mark = self.sb.out / f"mark-{case.name}.txt"
        self.sb.remove(mark)
        archive = make_hostile.build_case(case, [Member(b"install.exe", self.marker)])
        exe = self.pack_payload(archive, launch_config("install.exe", self.sb.win_path(mark)),
                                name=f"hostile-{case.name}.exe")
        skip = self.sb.work_dir
        before = snapshot(self.sb.drive_c, skip)
        beside_before = snapshot(self.sb.out, mark)

        result = self.sb.run(exe, timeout=TIMEOUT.get(case.name, DEFAULT_TIMEOUT))

        launched = mark.exists()
        self.assertEqual(result.returncode == 0, launched,
                         f"exit code {result.returncode}: {result.stderr[-2000:]}")
        if not launched:
            self.assertGreaterEqual(result.returncode, 100, result.stderr[-2000:])
        after = snapshot(self.sb.drive_c, skip)
        changed = {k for k in before.keys() | after.keys() if before.get(k) != after.get(k)}
        # The stub installs its library into its system folder (syswow64 for a 32-bit stub).
        installed = str((self.sb.system32 / "Dunzip32.dll").relative_to(self.sb.drive_c))
        self.assertEqual(changed - {installed}, set(),
                         "the run changed files outside the work folder")
        self.assertEqual(snapshot(self.sb.out, mark), beside_before,
                         "the run changed the folder it was started from")
        self.assertEqual(self.bait.read_bytes(), b"bait")
        self.assertEqual([p for p in escaped_copies(self.sb.drive_c) if p != str(self.bait)], [])
        self.assertFalse(os.path.lexists("/escaped.txt"))
        self.assertEqual((self.canary / "keep.txt").read_bytes(), b"keep")
        self.assertFalse(self.sb.work_dir.exists(), "the work folder was left behind: %s"
                         % sorted(snapshot(self.sb.work_dir, None)) if self.sb.work_dir.exists() else "")
        if case.expect == "fail":
            self.assertFalse(mark.exists(), "a program was launched after a failed extraction")
        if case.expect == "ok":
            self.assertTrue(mark.exists(), "the control archive's program was not launched")


def _add_case(case):
    def test(self):
        self.run_case(case)
    test.__doc__ = f"{case.name} ({case.expect})"
    if case.name in KNOWN_FAULTS:
        test.__doc__ += ", known fault: " + KNOWN_FAULTS[case.name]
        test = unittest.expectedFailure(test)
    setattr(HostileArchiveRun, f"test_{case.name}", test)


for _case in make_hostile.cases():
    _add_case(_case)


if __name__ == "__main__":
    unittest.main()
