"""Signed installers through the real stub under wine.

A vendor's folder goes into an installer in one sfxpack command; the file is
signed with Authenticode (a throwaway certificate, osslsigncode), verified,
checked with `sfxpack --list`, `--test` and `--extract`, and run to its end.
Signing appends a certificate table behind the container's trailer, so the
stub and sfxpack must find the trailer in front of that table. The folder's
install.exe is the tests' probe program (tests/win/probe), which reports its
command line, current folder and the files around it as JSON.
"""

import json
import unittest
from pathlib import Path

from harness import Hold, RunCase
from signing import sign_installer, verify_signature

LIBRARY = "Dunzip32.dll"
MTIME = "1700000000"
SHOWN_CAPTIONS = ("SelfExtract", "Error", "Warning", "Application Error")


def listing(text: bytes) -> dict:
    return dict(line.partition(": ")[::2] for line in text.decode().splitlines())


class SignedInstallerRun(RunCase):
    needs_sfxpack = True

    def setUp(self):
        super().setUp()
        self.folder = self.write_folder(self.case_dir / "dist", {
            "install.exe": self.probe, "data/readme.txt": b"read me\r\n",
            "data/blob.bin": bytes(range(256)) * 512, "empty/": None})
        # The probe holds the run at its launch while the test looks at the windows.
        self.hold = Hold(self.sb, self.case_dir / "release", self)
        self.probe_args = f"--report {self.sb.win_path(self.report)} {self.hold.arg}"

    # --- tools ---

    def pack_dist(self, name: str, *extra: str) -> Path:
        return self.pack(name, self.folder, "install.exe", "--mtime", MTIME, *extra,
                         args=self.probe_args)

    def sign(self, packed: Path) -> Path:
        signed = Path(sign_installer(str(packed), str(packed.with_name("signed-" + packed.name)),
                                     str(self.case_dir)))
        ok, output = verify_signature(str(signed), str(self.case_dir))
        self.assertTrue(ok, output)
        return signed

    # --- cases ---

    def test_signed_installer_checks_and_runs_to_its_end(self):
        # (name, packing options, the window that the run shows)
        cases = [
            ("silent", [], set()),
            ("with_window", ["--show-window", "--message", "Installing the signed test"],
             {"SelfExtract"}),
        ]
        for name, options, windows in cases:
            with self.subTest(name):
                self.sb.remove(self.report)
                self.sb.remove(self.sb.system32 / LIBRARY)
                packed = self.pack_dist(f"{name}.exe", *options)
                signed = self.sign(packed)
                unsigned_size = packed.stat().st_size
                self.assertGreater(signed.stat().st_size, unsigned_size)

                before = listing(self.assertOk(self.sfxpack("--list", packed)).stdout)
                after = listing(self.assertOk(self.sfxpack("--list", signed)).stdout)
                self.assertTrue(after["certificate table"].startswith(f"offset {unsigned_size},"))
                for key in ("file", "file size", "certificate table"):
                    del before[key], after[key]
                self.assertEqual(after, before)

                self.assertOk(self.sfxpack("--test", signed))
                extracted = self.case_dir / f"extracted-{name}"
                self.assertOk(self.sfxpack("--extract", signed, extracted))
                self.assertEqual(self.sb.tree(extracted), self.sb.tree(self.folder))

                code, shown = self.captions_while_held(self.hold, signed, SHOWN_CAPTIONS)
                self.assertEqual(code, 0)
                self.assertEqual(shown, windows)
                self.assertTrue(self.report.is_file(), "the configured program did not run")
                report = json.loads(self.report.read_text(encoding="utf-8"))
                work = self.sb.win_path(self.sb.work_dir)
                self.assertEqual(report["current_dir"].lower(), work.lower())
                self.assertEqual(report["argv"][1:], self.probe_args.split())
                self.assertTrue({"install.exe", "data\\readme.txt", "data\\blob.bin",
                                 "empty\\"} <= set(report["files"]), report["files"])
                self.assert_folder_gone()
                self.assertEqual((self.sb.system32 / LIBRARY).read_bytes(),
                                 self.sb.dunzip.read_bytes())
                self.assertTrue(verify_signature(str(signed), str(self.case_dir))[0])

    def test_signed_without_alignment_holds_no_container(self):
        # Signing pads an unaligned file before its table: the trailer is not
        # where the rule looks, and the stub ends silently as for any file
        # without a container.
        for length in range(1, 9):
            packed = self.pack_dist("unaligned.exe", "--no-align", "--archive-name", "a" * length)
            if packed.stat().st_size % 8:
                break
        signed = self.sign(packed)
        self.assertEqual(self.sfxpack("--list", signed).returncode, 1)
        # Nothing is launched, so nothing holds: a box would keep the run
        # from its end.
        result = self.sb.run(signed, timeout=90, cwd=self.case_dir)
        self.assertEqual(result.returncode, 0)
        self.assertFalse(self.report.exists(), "a program was launched")


if __name__ == "__main__":
    unittest.main()
