"""An installer near the container's size limit (about 1.9 GB).

Opt-in: runs only with SFX_LONG_TESTS=1 in the test command's environment
(it writes about 8 GB to disk and takes minutes). The installer is packed by
sfxpack, checked with sfxpack --test, and run to its end under wine, while
the stub's resident memory is sampled from /proc: its peak (VmHWM, the peak
working set as the kernel counts it, mapped file pages included) must stay
under 64 MB.
"""

import os
import subprocess
import time
import unittest
import zipfile

from harness import Sandbox

LONG = os.environ.get("SFX_LONG_TESTS") == "1"
TOTAL = 1_900_000_000
MEMBERS = 4
PEAK_LIMIT_KB = 64 * 1024


def status_kb(pid: int, field: str) -> int:
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


@unittest.skipUnless(LONG, "set SFX_LONG_TESTS=1 to run the 1.9 GB installer")
class NearTheSizeLimit(unittest.TestCase):
    def setUp(self):
        self.sb = Sandbox()
        self.sb.reset_temp()
        self.addCleanup(self.sb.restore_temp)
        self.folder = self.sb.out / "long"
        self.sb.remove(self.folder)
        self.folder.mkdir(parents=True)
        self.addCleanup(self.sb.remove, self.folder)
        self.addCleanup(self.sb.reset_temp)
        if self.sb.sfxpack is None or not self.sb.sfxpack.exists():
            self.skipTest("no sfxpack in the host tree")

    def write_archive(self):
        archive = self.folder / "big.zip"
        chunk = 8 << 20
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            z.writestr("install.exe", self.sb.tool_bytes("hostile_marker"))
            for i in range(MEMBERS):
                info = zipfile.ZipInfo(f"data/part{i}.bin", date_time=(2020, 1, 1, 0, 0, 0))
                with z.open(info, "w", force_zip64=True) as out:
                    left = TOTAL // MEMBERS
                    while left > 0:
                        n = min(chunk, left)
                        out.write(os.urandom(n))  # incompressible, so the archive is this big
                        left -= n
        return archive

    def test_packs_tests_and_runs_in_bounded_memory(self):
        archive = self.write_archive()
        mark = self.folder / "launched.txt"
        config = self.folder / "Self.cfg"
        config.write_bytes(b"[Launch]\r\nFile=install.exe\r\nARG=" +
                           self.sb.win_path(mark).encode() + b"\r\n")
        exe = self.folder / "setup.exe"
        pack = subprocess.run([str(self.sb.sfxpack), "-o", str(exe), "--config", str(config),
                               "--archive", str(archive), "--stub", str(self.sb.stub),
                               "--library", str(self.sb.dunzip)], capture_output=True)
        self.assertEqual(pack.returncode, 0, pack.stderr.decode())
        archive.unlink()
        self.assertGreater(exe.stat().st_size, TOTAL)
        check = subprocess.run([str(self.sb.sfxpack), "--test", str(exe)], capture_output=True,
                               timeout=1800)
        self.assertEqual(check.returncode, 0, check.stderr.decode())

        process = self.sb.start(exe)
        peak = rss_anon = 0
        deadline = time.monotonic() + 3600
        while process.poll() is None and time.monotonic() < deadline:
            peak = max(peak, status_kb(process.pid, "VmHWM"))
            rss_anon = max(rss_anon, status_kb(process.pid, "RssAnon"))
            time.sleep(0.05)
        if process.poll() is None:
            process.kill()
        process.communicate()
        print(f"\nstub peak resident memory: {peak} kB (anonymous at most {rss_anon} kB)")
        (self.sb.out / "long-peak.txt").write_text(f"VmHWM {peak} kB\nRssAnon {rss_anon} kB\n")
        self.assertEqual(process.returncode, 0)
        self.assertTrue(mark.exists(), "the installer did not run to the launch")
        self.assertIn("data", mark.read_text(errors="replace").split())
        self.assertFalse(self.sb.work_dir.exists(), "the work folder was left behind")
        self.assertLess(peak, PEAK_LIMIT_KB)


if __name__ == "__main__":
    unittest.main()
