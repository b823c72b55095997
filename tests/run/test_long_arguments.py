"""Arguments up to the command-line limit in a whole run of the real stub
under wine: sfxpack writes an ASCII entry's ARG beyond the 2,047 characters
of an ordinary value, and the stub, which reads [Launch] ARG whole, starts
the program with every one of them.

The folder holds the tests' probe (tests/win/probe) as install.exe, which
reports its command line.
"""

import json
import unittest

from harness import RunCase, pack_folder

# What sfxpack allows: the command "WORKDIR\install.exe" ARG within 32,766
# characters, counting 260 for the work folder and 2 for the quotes.
LONGEST_ARG = 32766 - 2 - 260 - len("install.exe") - 1


class LongArgumentsTest(RunCase):
    needs_sfxpack = True

    def test_longest_arguments_reach_the_program(self):
        folder = self.case_dir / "app"
        folder.mkdir()
        (folder / "install.exe").write_bytes(self.probe)
        report = self.sb.drive_c / "long-args.json"
        self.addCleanup(self.sb.remove, report)
        head = ["--report", self.sb.win_path(report), "--exit", "0"]
        words = []
        length = len(" ".join(head))
        while length + 7 <= LONGEST_ARG:
            words.append("w%05d" % len(words))
            length += 7
        args = " ".join(head + words)
        self.assertGreater(len(args), LONGEST_ARG - 7)
        exe = pack_folder(self.case_dir / "long.exe", folder, "install.exe", args=args)
        result = self.sb.run(exe, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        seen = json.loads(report.read_text(encoding="utf-8"))
        self.assertEqual(seen["argv"][1:], head + words)
        self.assertFalse(self.sb.work_dir.exists())


if __name__ == "__main__":
    unittest.main()
