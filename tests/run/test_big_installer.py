"""An installer of 1.6 GB runs to its end, in the 32-bit tree too.

Opt-in: runs only with SFX_LONG_TESTS=1 (it writes about 5 GB). The 32-bit
stub once mapped its whole file in one view and ended with "Out of memory
while expanding memory stream" (exit 1) from about 600 MB on; it now reads
its file through a window, and the 32-bit products are large-address-aware,
so that the engine's view of the 1.6 GB archive finds room.

The archive is written by hand around a sparse member of zeros, so that only
sfxpack's installer, the stub's copy of the archive and the extracted member
take disk space; the launched program is the tests' probe, whose report lists
what it found.
"""

import json
import os
import struct
import subprocess
import unittest
import zlib

from harness import Sandbox

LONG = os.environ.get("SFX_LONG_TESTS") == "1"
BIG = 1_600_000_000
LARGE_ADDRESS_AWARE = 0x0020


def crc_of_zeros(size: int) -> int:
    zeros = bytes(16 << 20)
    crc = 0
    while size > 0:
        n = min(size, len(zeros))
        crc = zlib.crc32(zeros[:n], crc)
        size -= n
    return crc


def write_zip(path, members):
    """A stored ZIP of (name, bytes or a size of zeros): the zeros are a hole."""
    central, offset = b"", 0
    with open(path, "wb") as f:
        for name, data in members:
            name = name.encode()
            size = data if isinstance(data, int) else len(data)
            crc = crc_of_zeros(size) if isinstance(data, int) else zlib.crc32(data)
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0x21, crc, size, size,
                                len(name), 0) + name)
            if isinstance(data, int):
                f.seek(size, os.SEEK_CUR)
            else:
                f.write(data)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, 0, 0x21, crc,
                                   size, size, len(name), 0, 0, 0, 0, 0, offset) + name
            offset = f.tell()
        f.write(central)
        count = len(members)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), offset, 0))


@unittest.skipUnless(LONG, "set SFX_LONG_TESTS=1 to run the 1.6 GB installer")
class BigInstaller(unittest.TestCase):
    def setUp(self):
        self.sb = Sandbox()
        if self.sb.sfxpack is None or not self.sb.sfxpack.exists():
            self.skipTest("no sfxpack in the host tree")
        self.case_dir = self.sb.begin_case(self)
        self.addCleanup(self.sb.remove, self.case_dir)

    def test_runs_to_its_end(self):
        image = self.sb.stub.read_bytes()
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        if struct.unpack_from("<H", image, pe + 4)[0] == 0x14C:
            characteristics = struct.unpack_from("<H", image, pe + 22)[0]
            self.assertTrue(characteristics & LARGE_ADDRESS_AWARE, "not large-address-aware")

        report = self.case_dir / "report.json"
        archive = self.case_dir / "big.zip"
        write_zip(archive, [("install.exe", self.sb.tool_bytes("probe")), ("data/big.bin", BIG)])
        config = self.case_dir / "Self.cfg"
        config.write_bytes(f"[Launch]\r\nFile=install.exe\r\nARG=--report "
                           f"{self.sb.win_path(report)}\r\n".encode())
        exe = self.case_dir / "setup.exe"
        pack = subprocess.run([str(self.sb.sfxpack), "-o", str(exe), "--config", str(config),
                               "--archive", str(archive), "--stub", str(self.sb.stub),
                               "--library", str(self.sb.dunzip), "--quiet"], capture_output=True)
        self.assertEqual(pack.returncode, 0, pack.stderr.decode())
        archive.unlink()
        self.assertGreater(exe.stat().st_size, BIG)

        result = self.sb.run(exe, timeout=1800, cwd=self.case_dir)
        self.assertEqual(result.returncode, 0)
        self.assertTrue(report.is_file(), "the program did not run")
        self.assertIn("data\\big.bin", json.loads(report.read_text(encoding="utf-8"))["files"])
        self.assertFalse(self.sb.work_dir.exists(), "the work folder was left behind")


if __name__ == "__main__":
    unittest.main()
