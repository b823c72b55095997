"""Archives of other writers through the real stub under wine: every member,
or nothing launched.

The program that an installer launches (the marker) stands outside its
archive, beside the work folder, so that an archive of folders alone can
launch it too. When it runs it holds until the test has read the work folder
from the disk, which is then exactly what the extraction gave the program.
A run either launches the program with every member of the archive in the
work folder, or launches nothing; never a launch with members missing.
"""

import os
import sys
import time
import unittest
from pathlib import Path

from harness import RunCase, launch_config

sys.path.insert(0, str(Path(os.environ.get("SFX_SOURCE_DIR", Path(__file__).parents[2]))
                       / "tests/unit/engine"))
import make_corpus  # noqa: E402

# Entries of the work folder that are not members: the configuration and
# the archive entry that start-up writes there.
NOT_MEMBERS = {"Self.cfg", "data.zip"}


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
        self.program = self.sb.temp / "marker.exe"
        self.program.write_bytes(self.marker)
        self.addCleanup(self.sb.remove, self.program)
        self.mark = self.case_dir / "launched.txt"
        self.release = self.case_dir / "release"
        self.source = self.case_dir / "source"

    def run_installer(self, name, archive: bytes, timeout=600):
        """Runs the installer of `archive`; gives the work folder's members (harness
        tree form) as the launched program found them, or None when nothing was launched."""
        arg = f"--hold={self.sb.win_path(self.release)} {self.sb.win_path(self.mark)}"
        exe = self.pack_payload(archive, launch_config(f"..\\{self.program.name}", arg),
                                name=f"{name}.exe")
        process = self.sb.start(exe)
        seen = None
        try:
            deadline = time.monotonic() + timeout
            while process.poll() is None and not self.mark.exists():
                self.assertLess(time.monotonic(), deadline, "the run did not end")
                time.sleep(0.1)
            if self.mark.exists():
                work = self.sb.tree(self.sb.work_dir)
                seen = {k: v for k, v in work.items() if k not in NOT_MEMBERS}
                self.release.write_bytes(b"")
            code = process.wait(timeout)
            if seen is None:
                # Nothing launched: the refusal shows as the extraction's failure code.
                self.assertGreaterEqual(code, 100)
            else:
                self.assertEqual(code, 0)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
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
