"""Archives of other writers through the real stub under wine: every member,
or nothing launched.

The archives are other writers' and hold no program of the tests'; the
configuration entry names one all the same, so that a run that extracted
its archive comes to its launch. The status-line hook stops it there, at
the launch status, while the test reads the work folder from the disk, which
is then exactly what the extraction gave the program; the launch itself then
fails (no such member: exit code 2). A run either comes to the launch with
every member of the archive in the work folder, or never comes to it; never
a launch with members missing.
"""

import os
import sys
import unittest
from pathlib import Path

from harness import RunCase, StatusLog, launch_config

sys.path.insert(0, str(Path(os.environ.get("SFX_SOURCE_DIR", Path(__file__).parents[2]))
                       / "tests/unit/engine"))
import make_corpus  # noqa: E402

# Entries of the work folder that are not members: the configuration and
# the archive entry that start-up writes there.
NOT_MEMBERS = {"Self.cfg", "data.zip"}
LAUNCH_STATUS = "Launch Exe Module["
# The launch of a program that no archive holds.
LAUNCH_FAILED = 2


def folders_of(files):
    """The tree (harness form: folders None) that a set of files implies."""
    tree = dict(files)
    for rel in files:
        parts = rel.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            tree["/".join(parts[:i])] = None
    return tree


class EngineArchivesRun(RunCase):
    def setUp(self):
        super().setUp()
        self.source = self.case_dir / "source"

    def run_installer(self, name, archive: bytes, timeout=600):
        """Runs the installer of `archive`; gives the work folder's members (harness
        tree form) as they stood at the launch, or None when the run never came to it."""
        exe = self.pack_payload(archive, launch_config("launched.exe"), name=f"{name}.exe",
                                show_window=1)
        seen = None
        with StatusLog(self.sb, f"sfx-archive-{name}", LAUNCH_STATUS) as log:
            process = self.sb.start(exe)
            try:
                if log.paused_or_ended(process, timeout):
                    work = self.sb.tree(self.sb.work_dir)
                    seen = {k: v for k, v in work.items() if k not in NOT_MEMBERS}
                    log.resume()
                code = process.wait(timeout)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
        if seen is None:
            # Never at the launch: the refusal shows as the extraction's failure code.
            self.assertGreaterEqual(code, 100)
        else:
            self.assertEqual(code, LAUNCH_FAILED)
        self.assertFalse(self.sb.work_dir.exists(), "the work folder was left behind")
        return seen

    def archive_of(self, writer, make_tree):
        root = make_tree(self.source)
        path = self.case_dir / "archive.zip"
        writer(path, root)
        return path.read_bytes(), {k.rstrip("/"): v for k, v in make_corpus.tree(root).items()}

    def test_folders_only_launches_with_the_folders_made(self):
        archive, tree = self.archive_of(make_corpus.infozip, make_corpus.make_folders_only)
        self.assertEqual(self.run_installer("folders-only", archive), tree)

    def test_folders_and_one_empty_file(self):
        archive, tree = self.archive_of(
            make_corpus.python_zip, lambda root: make_corpus.make_zero_length(root, True))
        self.assertEqual(self.run_installer("folders-empty-file", archive), tree)

    def test_count_below_the_directory_launches_nothing(self):
        # Three headers, counted two: refused, not two of three.
        self.assertIsNone(self.run_installer("count-too-low", make_corpus.count_too_low()))

    def check_wrapped(self, members):
        path = self.case_dir / "wrapped.zip"
        make_corpus.wrapped_count(path, members)
        seen = self.run_installer(f"wrapped-{members}", path.read_bytes())
        # Far more names than the stub's member list holds: the engine's
        # select-all spec must give every one of them.
        files = {"m/%03d/%05d.txt" % (i // 1000, i): b"%d\n" % i for i in range(members)}
        self.assertEqual(seen, folders_of(files))

    # Writing 65,536 files or more under wine takes minutes; the engine's own
    # tests read these archives in every run, the whole runs are opt-in.
    @unittest.skipUnless(os.environ.get("SFX_LONG_TESTS") == "1",
                         "set SFX_LONG_TESTS=1 to extract the wrapped-count archives")
    def test_wrapped_count_of_65536_members(self):
        self.check_wrapped(65_536)

    @unittest.skipUnless(os.environ.get("SFX_LONG_TESTS") == "1",
                         "set SFX_LONG_TESTS=1 to extract the wrapped-count archives")
    def test_wrapped_count_of_70000_members(self):
        self.check_wrapped(70_000)


if __name__ == "__main__":
    unittest.main()
