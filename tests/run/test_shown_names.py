"""Names in the stub's status line show as they are.

A program named "setup" U+202E "exe.txt" would show as one whose name ends in
".exe": the status line escapes the characters that turn the text's
direction (U+202A to U+202E, U+2066 to U+2069, U+200E, U+200F, U+061C) as
\\uXXXX, and control characters as \\xNN, as sfxpack's messages do. The entry
is UTF-16LE text, which the stub reads as Unicode; the member is named so in
the archive, and the launch of a text file fails (exit code 2), after the
status line has named it. Every status text is logged by tests/win/statuslog.
"""

import unittest

from harness import Payload, Sandbox, StatusLog, make_zip, pack_installer

LAUNCH_FAILED = 2


class ShownNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()

    def setUp(self):
        self.case_dir = self.sb.begin_case(self)

    def test_status_line_escapes_direction_characters(self):
        cases = [
            # (what, File, ARG, the name as the status line shows it)
            ("an override", "setup\u202eexe.txt", "", "setup\\u202Eexe.txt"),
            ("isolates and marks", "a\u2066b\u2069\u200f.txt", "/S \u202a",
             "a\\u2066b\\u2069\\u200F.txt /S \\u202A"),
        ]
        for what, file, arg, shown in cases:
            with self.subTest(what):
                self.sb.reset_temp()
                config = ("\ufeff[Launch]\r\nFile=" + file + "\r\nARG=" + arg + "\r\n")
                exe = pack_installer(self.case_dir / "setup.exe", Payload(
                    config=("Self.cfg", config.encode("utf-16-le")),
                    archive=("data.zip", make_zip({file: b"not a program"})), show_window=1))
                with StatusLog(self.sb, f"sfx-statuslog-{self.case_dir.name}") as log:
                    code = self.sb.run(exe, timeout=120).returncode
                self.assertEqual(code, LAUNCH_FAILED)
                self.assertIn(f"Launch Exe Module[{shown}], please wait...", log.texts)
                for text in log.texts:
                    self.assertFalse(set(text) & set("\u202a\u202b\u202c\u202d\u202e\u2066\u2067"
                                                     "\u2068\u2069\u200e\u200f\u061c"), text)

    def test_a_long_ansi_status_text_shows_whole(self):
        # The ANSI texts are widened for the rule: a command longer than a
        # path once came out empty.
        arg = "/LOG=" + "x" * 600
        config = f"[Launch]\r\nFile=absent.exe\r\nARG={arg}\r\n".encode()
        exe = pack_installer(self.case_dir / "setup.exe", Payload(
            config=("Self.cfg", config), archive=("data.zip", make_zip({"a.txt": b"a"})),
            show_window=1))
        with StatusLog(self.sb, f"sfx-statuslog-{self.case_dir.name}") as log:
            code = self.sb.run(exe, timeout=120).returncode
        self.assertEqual(code, LAUNCH_FAILED)
        self.assertIn(f"Launch Exe Module[absent.exe {arg}], please wait...", log.texts)


if __name__ == "__main__":
    unittest.main()
