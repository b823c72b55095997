"""Directory links planted in or as the work folder lead nowhere.

Under wine a Unix directory symlink inside a Windows folder is what a
directory link looks like to a Windows program (attributes 0x410); file links
cannot be planted faithfully, so only directory links are tried. Each link
points at a target folder outside the work folder that must keep every file
and receive none, whether the link is there before the installer starts or
appears while the launched program runs.
"""

import os
import time
import unittest

from harness import RunCase, launch_config, make_zip
from hijack_race import run_paused


class PlantedLinks(RunCase):
    def setUp(self):
        super().setUp()
        self.addCleanup(self.unplant)
        self.target = self.case_dir / "link-target"
        (self.target / "sub").mkdir(parents=True)
        (self.target / "keep.txt").write_bytes(b"keep")
        (self.target / "sub" / "inner.txt").write_bytes(b"inner")
        self.target_before = self.sb.tree(self.target)
        self.mark = self.case_dir / "launched.txt"
        self.release = self.case_dir / "release"

    def unplant(self):
        """Removes links left in the work folder without touching their targets."""
        work = self.sb.work_dir
        if work.is_symlink():
            work.unlink()
        elif work.is_dir():
            for folder, dirs, files in os.walk(work):
                for name in dirs + files:
                    path = os.path.join(folder, name)
                    if os.path.islink(path):
                        os.unlink(path)

    def installer(self, hold: bool = False):
        arg = (f"--hold={self.sb.win_path(self.release)} " if hold else "") + \
            self.sb.win_path(self.mark)
        archive = make_zip({"install.exe": self.marker, "data/file.txt": b"from the archive",
                            "sub/member.txt": b"member"})
        return self.pack_payload(archive, launch_config("install.exe", arg))

    def assert_target_untouched(self):
        self.assertEqual(self.sb.tree(self.target), self.target_before,
                         "the link's target gained or lost files")

    def test_work_folder_that_is_a_link_leads_nowhere(self):
        self.sb.work_dir.parent.mkdir(parents=True, exist_ok=True)
        os.symlink(self.target, self.sb.work_dir)
        result = self.sb.run(self.installer(), timeout=90)
        self.assertEqual(result.returncode, 0)
        self.assert_target_untouched()
        # Start-up removes the link and makes a real folder in its place where
        # the platform removes links (Windows); where it cannot (wine's
        # removal refuses a link to a folder with files), the run goes on in a
        # sibling of its own. Either way nothing reaches the target.
        self.assertIn("data", self.mark.read_text(errors="replace").split())
        self.assertFalse((self.sb.temp / "_TempDir.2").exists(), "the sibling was left behind")
        if not self.sb.work_dir.is_symlink():
            self.assertFalse(self.sb.work_dir.exists(), "the work folder was left behind")

    def test_link_in_the_work_folder_before_the_run(self):
        self.sb.work_dir.mkdir(parents=True)
        os.symlink(self.target, self.sb.work_dir / "sub")  # on the path of a member
        os.symlink(self.target, self.sb.work_dir / "planted")
        result = self.sb.run(self.installer(), timeout=90)
        # A folder that a run left, links and all, is never the next run's as
        # it stands: emptied (the links removed as links) and made afresh, or,
        # where that cannot be done (an elevated run under wine), a sibling.
        self.assertEqual(result.returncode, 0)
        self.assertIn("sub", self.mark.read_text(errors="replace").split())
        self.assert_target_untouched()

    def test_link_planted_before_the_extraction_is_refused(self):
        # The run stands at its window's first status text: start-up has made
        # and written the work folder, the archive is not written yet. The
        # link goes on the path of a member.
        code, _ = run_paused(self.sb, self.installer(), "sfx-link-before-extraction", "Status:",
                             lambda: os.symlink(self.target, self.sb.work_dir / "sub"))
        # The engine refuses a link on a member's path: a failed extraction,
        # 100 + DUNZIP_ERR_UNSAFE_NAME.
        self.assertEqual(code, 108)
        self.assertFalse(self.mark.exists(), "the program was launched")
        self.assert_target_untouched()

    def test_links_planted_while_the_program_runs(self):
        process = self.sb.start(self.installer(hold=True))
        try:
            deadline = time.monotonic() + 60
            while not self.mark.exists() and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertTrue(self.mark.exists(), "the launched program did not start")
            # A new link, and an extracted folder swapped for a link.
            os.symlink(self.target, self.sb.work_dir / "planted")
            os.rename(self.sb.work_dir / "data", self.sb.work_dir / "data.moved")
            os.symlink(self.target, self.sb.work_dir / "data")
            self.release.write_bytes(b"")
            self.assertEqual(process.wait(90), 0)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assert_target_untouched()


if __name__ == "__main__":
    unittest.main()
