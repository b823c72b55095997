"""Faults of the disk under a real run of the stub.

A temp folder on a small file system of the test's own (a size-limited tmpfs
mounted inside drive C, which needs root) that fills while the archive is
written and while it is extracted; files in the work folder that the clean-up
cannot delete (read-only, held open by a process that the launched program
left behind); a system folder where the engine library cannot be created.
"""

import hashlib
import os
import subprocess
import sys
import unittest
from pathlib import Path

from harness import RunCase, launch_config

sys.path.insert(0, str(Path(os.environ.get("SFX_SOURCE_DIR", Path(__file__).parents[2]))
                       / "tests/fixtures/hostile"))
from zipraw import Member, build  # noqa: E402

RUN_ERROR_CAPTION = "Error"  # the run sequence's error report
RUN_ERROR = 3  # its exit code
EXTRACTION_FAILED, ENGINE_WRITE = 100, 7  # a failed extraction: 100 + the engine's code
MiB = 1 << 20


def incompressible(size: int) -> bytes:
    """Deterministic bytes that Deflate cannot shrink."""
    blocks = b"".join(hashlib.sha256(i.to_bytes(8, "little")).digest()
                      for i in range(0, size, 32))
    return blocks[:size]


class DiskFaults(RunCase):
    def setUp(self):
        super().setUp()
        self.mark = self.case_dir / "launched.txt"
        # The case's own: a process that a case leaves behind waits for its
        # release after the case, and the next case must not take it away.
        self.release = self.case_dir / "release"
        self.addCleanup(lambda: self.release.write_bytes(b""))

    # --- helpers ---

    def small_temp(self, size: int) -> Path:
        """A temp folder on a tmpfs of `size` bytes, unmounted afterwards."""
        mount = self.sb.drive_c / "small temp"
        mount.mkdir(exist_ok=True)
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(mount)],
                                capture_output=True)
        if result.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + result.stderr.decode().strip())
        self.addCleanup(lambda: (subprocess.run(["umount", "-l", str(mount)]), mount.rmdir()))
        self.sb.set_temp(mount)
        (mount / "canary.txt").write_bytes(b"keep")
        return mount

    def installer(self, members, arg_options: str = "", name: str = "setup.exe") -> Path:
        arg = (arg_options + " " if arg_options else "") + self.sb.win_path(self.mark)
        archive = build([Member(b"install.exe", self.marker)] + members)
        return self.pack_payload(archive, launch_config("install.exe", arg), name=name)

    # --- cases ---

    def test_disk_fills_while_the_archive_is_written(self):
        temp = self.small_temp(1 * MiB)
        exe = self.installer([Member(b"big.bin", incompressible(3 * MiB), method=0)])
        seen = {}
        text, code = self.sb.run_to_box(
            exe, RUN_ERROR_CAPTION, at_box=lambda: seen.update(work_dir=self.sb.work_dir.exists()))
        self.assertEqual(text, "Stream write error")
        self.assertEqual(code, RUN_ERROR)
        self.assertFalse(seen["work_dir"], "the error came before the closing steps")
        self.assertFalse(self.mark.exists())
        self.assertEqual(sorted(p.name for p in temp.iterdir()), ["canary.txt"])

    def test_disk_fills_during_extraction(self):
        temp = self.small_temp(4 * MiB)
        exe = self.installer([Member(b"big.bin", incompressible(3 * MiB), method=0),
                              Member(b"after.txt", b"never reached")])
        # The archive (3 MiB) fits; the member extracted beside it does not.
        result = self.sb.run(exe, timeout=90)
        self.assertEqual(result.returncode, EXTRACTION_FAILED + ENGINE_WRITE)
        self.assertFalse(self.mark.exists(), "launched after a failed extraction")
        self.assertEqual(sorted(p.name for p in temp.iterdir()), ["canary.txt"],
                         "the clean-up did not run")

    def test_read_only_member_is_left_and_nothing_else(self):
        exe = self.installer([
            Member(b"data/ro.txt", b"read only", external_attr=0x21),
            Member(b"data/rw.txt", b"plain"), Member(b"top.txt", b"top")])
        result = self.sb.run(exe, timeout=90)
        self.assertEqual(result.returncode, 0)
        self.assertTrue(self.mark.exists())
        # Every other file goes; the read-only one keeps its folder, and the
        # removal of folders stops there.
        self.assertEqual(self.sb.tree(self.sb.work_dir), {"data": None, "data/ro.txt": b"read only"})

    def test_file_held_open_after_the_launch_is_left_and_nothing_else(self):
        exe = self.installer([Member(b"data/held.txt", b"held"), Member(b"data/free.txt", b"free"),
                              Member(b"top.txt", b"top")],
                             arg_options=f"--keep-open=data\\held.txt "
                                         f"--hold={self.sb.win_path(self.release)}")
        result = self.sb.run(exe, timeout=90)
        left = self.sb.tree(self.sb.work_dir)
        self.release.write_bytes(b"")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(self.mark.exists())
        # The process left behind runs from install.exe, which is in use too.
        self.assertEqual(left, {"data": None, "data/held.txt": b"held",
                                "install.exe": self.marker})

    def test_system_folder_where_the_library_cannot_be_created(self):
        library = self.sb.system32 / "Dunzip32.dll"
        self.sb.remove(library)
        library.mkdir()  # root writes anywhere; a folder in the way makes the create fail
        exe = self.installer([Member(b"x.txt", b"x")], name="nolib.exe")
        text, code = self.sb.run_to_box(exe, "Application Error")
        self.assertIsNotNone(text, "no error report")
        self.assertIn("Cannot create file C:\\windows\\system32\\Dunzip32.dll", text)
        self.assertEqual(code, 1)
        self.assertFalse(self.mark.exists())
        self.assertFalse((self.sb.work_dir / "data.zip").exists(), "extracted after the error")


if __name__ == "__main__":
    unittest.main()
