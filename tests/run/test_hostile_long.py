"""An installer near the container's size limit (about 1.9 GB).

Opt-in: runs only with SFX_LONG_TESTS=1 in the test command's environment
(it writes about 8 GB to disk and takes minutes). The installer is packed by
sfxpack, checked with sfxpack --test, and run to its end under wine, while the stub's resident
memory is sampled from /proc, the stand-in for its working set:

- while the archive entry is written into the work folder, and while the
  archive is extracted, all of it (VmRSS, mapped file pages included) stays
  under 64 MB;
- over the whole run, its private memory (RssAnon) stays under 64 MB.

During extraction the engine reads the archive through a mapping and hands
back the pages that it has read: VirtualUnlock takes them out of the working
set on Windows, and under wine, where unlocking leaves them resident, the
reset of the range drops them.
"""

import os
import subprocess
import time
import unittest
import zipfile

from harness import RunCase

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
class NearTheSizeLimit(RunCase):
    needs_sfxpack = True
    # The run installs this build's library, so its memory is what is measured.
    fresh_library = True

    def setUp(self):
        super().setUp()
        self.folder = self.case_dir / "long"
        self.folder.mkdir()
        self.addCleanup(self.sb.remove, self.folder)

    def write_archive(self):
        archive = self.folder / "big.zip"
        chunk = 8 << 20
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            z.writestr("install.exe", self.marker)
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

        written = self.sb.work_dir / "big.zip"
        archive_size = TOTAL  # at least; the write phase ends when extraction begins
        peaks = {"write VmRSS": 0, "extract VmRSS": 0, "RssAnon": 0}
        process = self.sb.start(exe)
        deadline = time.monotonic() + 3600
        while process.poll() is None and time.monotonic() < deadline:
            extracting = (self.sb.work_dir / "data").exists() or (
                written.exists() and written.stat().st_size >= archive_size)
            phase = "extract VmRSS" if extracting else "write VmRSS"
            peaks[phase] = max(peaks[phase], status_kb(process.pid, "VmRSS"))
            peaks["RssAnon"] = max(peaks["RssAnon"], status_kb(process.pid, "RssAnon"))
            time.sleep(0.02)
        if process.poll() is None:
            process.kill()
        process.communicate()
        report = "".join(f"{k} {v} kB\n" for k, v in peaks.items())
        print("\nstub resident memory, peaks sampled:\n" + report)
        (self.sb.out / "long-peak.txt").write_text(report)
        self.assertEqual(process.returncode, 0)
        self.assertTrue(mark.exists(), "the installer did not run to the launch")
        self.assertIn("data", mark.read_text(errors="replace").split())
        self.assertFalse(self.sb.work_dir.exists(), "the work folder was left behind")
        self.assertLess(peaks["write VmRSS"], PEAK_LIMIT_KB)
        self.assertLess(peaks["extract VmRSS"], PEAK_LIMIT_KB)
        self.assertLess(peaks["RssAnon"], PEAK_LIMIT_KB)


if __name__ == "__main__":
    unittest.main()
