"""What sfxpack refuses to pack, packed anyway and run through the real stub.

Each case is an archive and configuration entry that sfxpack refuses (exit
code 2): the test writes the installer around sfxpack (the harness's own
container writer), runs it under wine to its end and finds that the
configured program never ran, which is why sfxpack refuses it. The program
is the tests' probe, which writes a report when it runs.
"""

import subprocess
import unittest
import zipfile

from harness import Payload, Sandbox, make_zip, pack_installer

LIBRARY = "Dunzip32.dll"


class RefusedPayloadsFailInTheStub(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        if not (cls.sb.sfxpack and cls.sb.sfxpack.is_file()):
            raise unittest.SkipTest("no host sfxpack: configure with -DSFX_HOST_TOOLS_DIR")
        cls.probe = cls.sb.tool_bytes("probe")

    def setUp(self):
        self.sb.reset_temp()
        self.addCleanup(self.sb.reset_temp)
        self.case_dir = self.sb.out / self.id().rsplit(".", 1)[-1]
        self.sb.remove(self.case_dir)
        self.case_dir.mkdir(parents=True)
        self.report = self.case_dir / "report.json"
        preserved = self.sb.preserved(self.sb.system32 / LIBRARY)
        preserved.__enter__()
        self.addCleanup(preserved.__exit__, None, None, None)

    def cases(self):
        launch = ("[Launch]\r\nFile=%s\r\nARG=--report " + self.sb.win_path(self.report) +
                  "\r\n")
        program = {"install.exe": self.probe}
        korean = "\uc124\uce58.exe"
        return [
            # name, archive entry name, archive, configuration, what sfxpack says
            ("member_named_like_the_archive_entry", "Payload.zip",
             make_zip({**program, "payload.zip": b"not the archive"}),
             launch % "install.exe", 'takes the name of the archive entry'),
            ("file_and_folder_of_one_name", "Payload.zip",
             make_zip({"Docs": b"a file", **program, "docs/readme.txt": b"in a folder"}),
             launch % "install.exe", "needs a folder of that name"),
            ("bzip2_member", "Payload.zip",
             make_zip({**program, "big.txt": b"x" * 5000}, zipfile.ZIP_BZIP2),
             launch % "install.exe", "compression method"),
            ("program_name_beyond_ascii", "Payload.zip", make_zip({korean: self.probe}),
             launch % korean, "beyond ASCII"),
        ]

    def test_each_refusal_is_a_program_that_would_not_run(self):
        for name, archive_name, archive, config, fragment in self.cases():
            with self.subTest(name):
                self.sb.remove(self.report)
                self.sb.reset_temp()
                config_bytes = config.encode("utf-8")
                config_file = self.case_dir / f"{name}.cfg"
                archive_file = self.case_dir / archive_name
                config_file.write_bytes(config_bytes)
                archive_file.write_bytes(archive)
                refused = subprocess.run(
                    [str(self.sb.sfxpack), "-o", str(self.case_dir / f"{name}-packed.exe"),
                     "--config", str(config_file), "--archive", str(archive_file),
                     "--config-name", "Self.cfg", "--stub", str(self.sb.stub),
                     "--library", str(self.sb.dunzip)], capture_output=True, timeout=120)
                self.assertEqual(refused.returncode, 2, refused.stderr.decode())
                self.assertIn(fragment, refused.stderr.decode("utf-8", "replace"))

                exe = pack_installer(self.case_dir / f"{name}.exe",
                                     Payload(config=("Self.cfg", config_bytes),
                                             archive=(archive_name, archive)))
                self.sb.run(exe, timeout=90, cwd=self.case_dir)
                self.assertFalse(self.report.exists(), "the program ran after all")

    def test_the_same_installer_without_the_fault_runs(self):
        # The control: the harness's container of a sound payload starts the probe.
        config = ("[Launch]\r\nFile=install.exe\r\nARG=--report " +
                  self.sb.win_path(self.report) + "\r\n").encode()
        exe = pack_installer(self.case_dir / "sound.exe",
                             Payload(config=("Self.cfg", config),
                                     archive=("Payload.zip", make_zip({"install.exe": self.probe}))))
        result = self.sb.run(exe, timeout=90, cwd=self.case_dir)
        self.assertTrue(self.report.exists(), f"the sound installer did not start its program "
                        f"(exit code {result.returncode}, {sorted(self.sb.tree(self.sb.temp))})")


if __name__ == "__main__":
    unittest.main()
