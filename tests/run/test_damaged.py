"""A damaged or incomplete download never runs and never ends silently.

sfxpack writes a payload record into the stub image of every installer
(shared/PayloadFormat.h): where the container lies, its size, and CRC-32s of
the library image, the configuration entry and the whole container. Before
start-up writes anything, the stub checks its own file against it; a file
that fails ends with exit code 5 and the "Application Error" box that says
the installer is damaged or incomplete, silent installer or not, and leaves
nothing behind: no work folder, no library in the system folder. Bytes behind
an intact container (signing's padding and table, bytes appended later) are
not read: such a file runs. `sfxpack --list`, `--test` and `--extract` check
the same record and name what is wrong.

The installers are packed by sfxpack from a folder whose install.exe is the
tests' probe (tests/win/probe); a run that launched it left its report.
"""

import json
import os
import random
import subprocess
import unittest
from pathlib import Path

from harness import Sandbox
from signing import sign_installer

LIBRARY = "Dunzip32.dll"
DAMAGED = 5
MB = 1 << 20


def listing(text: bytes) -> dict:
    return dict(line.partition(": ")[::2] for line in text.decode().splitlines())


def cut(count):
    return lambda data, layout: data[:-count]


def flip(field, at=None):
    """A byte flipped in a part that --list locates: at `at`, or in its middle."""
    def damage(data, layout):
        offset = int(layout[f"{field} offset"])
        where = offset + (at if at is not None else int(layout[f"{field} size"]) // 2)
        return data[:where] + bytes([data[where] ^ 0x10]) + data[where + 1:]
    return damage


def append(count):
    return lambda data, layout: data + bytes(range(count))


class DamagedDownload(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        if not (cls.sb.sfxpack and cls.sb.sfxpack.is_file()):
            raise unittest.SkipTest("no host sfxpack: configure with -DSFX_HOST_TOOLS_DIR")
        cls.probe = cls.sb.tool_bytes("probe")

    def setUp(self):
        self.case_dir = self.sb.begin_case(self)
        self.report = self.case_dir / "report.json"
        self.folder = self.case_dir / "dist"
        (self.folder / "data").mkdir(parents=True)
        (self.folder / "install.exe").write_bytes(self.probe)
        # Incompressible, so that the installer is larger than the longest cut.
        (self.folder / "data" / "blob.bin").write_bytes(random.Random(23).randbytes(3 * MB))

    # --- tools ---

    def sfxpack(self, *args) -> subprocess.CompletedProcess:
        return subprocess.run([str(self.sb.sfxpack), *map(str, args)], capture_output=True,
                              timeout=300)

    def pack(self, name: str, *options: str) -> Path:
        out = self.case_dir / name
        result = self.sfxpack("-o", out, "--dir", self.folder, "--run", "install.exe",
                              "--args", f"--report {self.sb.win_path(self.report)}",
                              "--stub", self.sb.stub, "--library", self.sb.dunzip, *options)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return out

    def layout(self, exe: Path) -> dict:
        result = self.sfxpack("--list", exe)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        found = listing(result.stdout)
        found["config offset"], found["config size"] = (found["config data offset"],
                                                        found["config data size"])
        found["archive offset"], found["archive size"] = (found["archive data offset"],
                                                          found["archive data size"])
        return found

    def assert_nothing_written(self):
        self.assertFalse(self.sb.work_dir.exists(),
                         f"a work folder was made: {sorted(self.sb.tree(self.sb.work_dir))}")
        self.assertFalse((self.sb.system32 / LIBRARY).exists(),
                         "the library was written into the system folder")
        self.assertFalse(self.report.exists(), "the program was launched")

    # --- cases ---

    def test_a_damaged_file_fails_with_its_code_and_box_and_writes_nothing(self):
        good = self.pack("good.exe")
        shown = self.pack("shown.exe", "--show-window")
        layout = self.layout(good)
        # (name, installer, damage, the reason sfxpack gives)
        cases = [
            ("cut by 1 byte", good, cut(1), "it ends 1 byte early"),
            ("cut by 4 bytes", good, cut(4), "it ends 4 bytes early"),
            ("cut by 100 bytes", good, cut(100), "it ends 100 bytes early"),
            ("cut by 5,000 bytes", good, cut(5000), "it ends 5000 bytes early"),
            ("cut by 1 MB", good, cut(MB), f"it ends {MB} bytes early"),
            ("cut by 2 MB", good, cut(2 * MB), f"it ends {2 * MB} bytes early"),
            ("a byte flipped in the library image", good, flip("library"),
             "its library image is damaged"),
            ("a byte flipped in the configuration", good, flip("config"),
             "its configuration entry is damaged"),
            ("a byte flipped in the archive", good, flip("archive"), "its archive is damaged"),
            ("a byte flipped in the payload record", good, flip("payload record", 21),
             "its payload record is damaged"),
            ("shown, cut by 100 bytes", shown, cut(100), "it ends 100 bytes early"),
        ]
        for name, source, damage, reason in cases:
            with self.subTest(name):
                self.sb.reset_temp()
                self.sb.remove(self.sb.system32 / LIBRARY)
                exe = self.case_dir / "damaged.exe"
                exe.write_bytes(damage(source.read_bytes(), layout))

                for command in ("--list", "--test", "--extract"):
                    args = [command, exe] + ([self.case_dir / "out"] if command == "--extract"
                                             else [])
                    result = self.sfxpack(*args)
                    self.assertEqual(result.returncode, 1, f"{command}: {result.stdout!r}")
                    self.assertIn(f"damaged or incomplete: {reason}".encode(), result.stderr)
                self.assertFalse((self.case_dir / "out").exists() and
                                 any((self.case_dir / "out").iterdir()), "--extract wrote files")

                message, code = self.sb.run_to_box(exe, "Application Error",
                                                   shot=name.replace(" ", "-").replace(",", ""),
                                                   cwd=self.case_dir)
                self.assertIsNotNone(message, "no box")
                self.assertIn("damaged or incomplete", message)
                self.assertIn("download it again", message)
                self.assertEqual(code, DAMAGED)
                self.assert_nothing_written()

    def test_an_intact_payload_runs_whatever_follows_it(self):
        unaligned = None
        for length in range(1, 9):
            unaligned = self.pack("unaligned.exe", "--no-align", "--archive-name", "a" * length)
            if unaligned.stat().st_size % 8:
                break
        good = self.pack("good.exe")
        signed = Path(sign_installer(str(good), str(self.case_dir / "signed.exe"),
                                     str(self.case_dir)))
        signed_unaligned = Path(sign_installer(str(unaligned),
                                               str(self.case_dir / "signed-unaligned.exe"),
                                               str(self.case_dir)))
        appended = self.case_dir / "appended.exe"
        appended.write_bytes(append(16)(good.read_bytes(), None))
        signed_appended = self.case_dir / "signed-appended.exe"
        signed_appended.write_bytes(append(16)(signed.read_bytes(), None))
        cases = [
            ("16 bytes appended", appended),
            ("signed", signed),
            ("packed with --no-align, then signed", signed_unaligned),
            ("signed, then 16 bytes appended", signed_appended),
        ]
        for name, exe in cases:
            with self.subTest(name):
                self.sb.reset_temp()
                self.sb.remove(self.report)
                listed = self.sfxpack("--list", exe)
                self.assertEqual(listed.returncode, 0, listed.stderr.decode(errors="replace"))
                self.assertTrue(listing(listed.stdout)["payload record"].startswith("intact"))
                tested = self.sfxpack("--test", exe)
                self.assertEqual(tested.returncode, 0, tested.stderr.decode(errors="replace"))
                extracted = self.case_dir / f"extracted-{exe.stem}"
                self.assertEqual(self.sfxpack("--extract", exe, extracted).returncode, 0)
                self.assertEqual(self.sb.tree(extracted), self.sb.tree(self.folder))

                result = self.sb.run(exe, timeout=180, cwd=self.case_dir)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(self.report.is_file(), "the program did not run")
                report = json.loads(self.report.read_text(encoding="utf-8"))
                self.assertIn("data\\blob.bin", report["files"])
                self.assertFalse(self.sb.work_dir.exists(), "the work folder was left behind")

    def test_a_file_without_a_record_runs_as_before(self):
        # The bare stub: no container, no record; it ends at once with 0.
        result = self.sb.run(self.sb.stub, timeout=90, cwd=self.case_dir)
        self.assertEqual(result.returncode, 0)
        listed = self.sfxpack("--list", self.sb.stub)
        self.assertEqual(listed.returncode, 1)
        self.assertIn(b"holds no container", listed.stderr)
        # An installer whose record's place is empty, as in a stub of an
        # older build or an installer of an older sfxpack: read by its
        # trailer as always.
        good = self.pack("good.exe")
        data = bytearray(good.read_bytes())
        place = int(self.layout(good)["payload record offset"])
        self.assertEqual(data[place:place + 4], b"SXPR")
        data[place:place + 32] = bytes(32)
        older = self.case_dir / "older.exe"
        older.write_bytes(data)
        self.assertEqual(listing(self.sfxpack("--list", older).stdout)["payload record"], "none")
        self.assertEqual(self.sb.run(older, timeout=180, cwd=self.case_dir).returncode, 0)
        self.assertTrue(self.report.is_file(), "the program did not run")


if __name__ == "__main__":
    unittest.main()
