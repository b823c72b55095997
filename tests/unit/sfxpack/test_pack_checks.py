"""The checks of every pack: the archive as the stub's engine will extract
it and the configuration entry as the stub will read it; refusals, warnings
and the log lines."""

import os
import re
import struct
import unittest
import zipfile

from sfxpack_scratch import Scratch, run
from pe_image import bitmap_image, icon_file  # noqa: E402


def zip_member_flags(data, name, set_bits):
    """A copy of ZIP `data` with `set_bits` set in the flags of member `name`
    (local header and central directory alike)."""
    out = bytearray(data)
    encoded = name.encode()
    for signature, flags_at, name_at in ((b"PK\x03\x04", 6, 30), (b"PK\x01\x02", 8, 46)):
        at = out.find(signature)
        while at >= 0:
            if out[at + name_at:at + name_at + len(encoded)] == encoded:
                flags = struct.unpack_from("<H", out, at + flags_at)[0]
                struct.pack_into("<H", out, at + flags_at, flags | set_bits)
            at = out.find(signature, at + 4)
    return bytes(out)


class PackChecks(Scratch):
    """Every pack checks the archive as the stub's engine will extract it and
    the configuration it carries: what would not extract or start is refused
    (exit 2, the member or value and the reason, no output file); what the
    window would not show is a warning."""

    def zip_of(self, name, members, method=zipfile.ZIP_DEFLATED):
        path = self.path(name)
        with zipfile.ZipFile(path, "w", method) as z:
            for member, data in members:
                if data is None:
                    z.mkdir(member) if hasattr(z, "mkdir") else z.writestr(member + "/", b"")
                else:
                    z.writestr(member, data)
        return path

    def config_of(self, name, text):
        return self.write(name, text if isinstance(text, bytes) else text.encode())

    def pack_with(self, archive, config=None, *extra):
        out = self.path("out.exe")
        return out, run("-o", out, "--config", config or self.config, "--archive", archive,
                        "--stub", self.stub, "--library", self.library, *extra)

    def archive_cases(self):
        program = ("install.exe", b"MZ" + bytes(100))
        plain = self.zip_of("plain.zip", [program, ("a.txt", b"a" * 1000)])
        crc = bytearray(self.read(self.zip_of("crc.zip", [program, ("broken.txt", b"b" * 500)],
                                              zipfile.ZIP_STORED)))
        crc[crc.find(b"b" * 500) + 100] ^= 0x55
        return [
            ("bzip2", self.zip_of("bz.zip", [program, ("big.txt", b"x" * 5000)],
                                  zipfile.ZIP_BZIP2), ["compression method", "install.exe"]),
            ("lzma", self.zip_of("lz.zip", [program], zipfile.ZIP_LZMA),
             ["method or feature the engine does not handle", "install.exe"]),
            ("encrypted", self.write("enc.zip", zip_member_flags(self.read(plain), "a.txt", 1)),
             ["encrypted", "a.txt"]),
            ("parent_step", self.zip_of("up.zip", [program, ("../evil.exe", b"MZ")]),
             ["name is not safe to write", "../evil.exe"]),
            ("absolute", self.zip_of("abs.zip", [program, ("/etc/evil", b"x")]),
             ["name is not safe to write", "/etc/evil"]),
            ("drive", self.zip_of("drive.zip", [program, ("C:/evil.txt", b"x")]),
             ["name is not safe to write"]),
            ("device", self.zip_of("dev.zip", [program, ("sub/CONOUT$", b"x")]),
             ["name is not safe to write", "CONOUT$"]),
            ("archive_entry_name", self.zip_of("Data01.zip", [program, ("DATA01.ZIP", b"x")]),
             ['"DATA01.ZIP"', 'archive entry "Data01.zip"', "--archive-name"]),
            ("config_entry_name", self.zip_of("cfg.zip", [program, ("self.cfg", b"[x]")]),
             ['"self.cfg"', "replace the configuration", "--config-name"]),
            ("folder_of_entry_name", self.zip_of("cfgdir.zip", [program, ("Self.CFG/a", b"x")]),
             ['"Self.CFG/a"', "configuration entry"]),
            ("file_and_folder", self.zip_of("ff.zip", [program, ("Docs", b"x"),
                                                        ("docs/a.txt", b"y")]),
             ['"Docs" is a file', '"docs/a.txt" needs a folder']),
            ("file_and_folder_entry", self.zip_of("fd.zip", [program, ("tools", None),
                                                              ("TOOLS", b"x")]),
             ['"TOOLS" is a file', '"tools/"']),
            ("crc_fault", self.write("crcbad.zip", bytes(crc)),
             ['the member "broken.txt"', "CRC-32"]),
            ("not_a_zip", self.write("text.zip", b"just text"), ["not a ZIP archive"]),
        ]

    def test_archives_the_stub_would_not_extract(self):
        out = self.path("out.exe")
        for name, archive, fragments in self.archive_cases():
            with self.subTest(name):
                _, result = self.pack_with(archive)
                message = result.stderr.decode()
                self.assertEqual(result.returncode, 2, message)
                for fragment in fragments:
                    self.assertIn(fragment, message)
                self.assertTrue(message.splitlines()[-1].startswith("sfxpack: " + archive))
                self.assertEqual(result.stdout, b"")
                self.assertFalse(os.path.exists(out))

    def test_configurations_the_stub_would_not_start(self):
        archive = self.zip_of("app.zip", [("install.exe", b"MZ"), ("bin/tool.exe", b"MZ"),
                                          ("setup.msi", b"msi"), ("tools.exe", None),
                                          ("readme.txt", b"r")])
        launch = "[Launch]\r\nFile=%s\r\n"
        cases = [
            ("not_a_member", launch % "setup.exe", ['File "setup.exe" is not a file in']),
            ("a_folder", launch % "tools.exe", ["is a folder in", "not a file"]),
            ("msi", launch % "setup.msi", ["Windows Installer package", "msiexec /i",
                                           "%~dp0setup.msi", "--run install.cmd"]),
            ("text_file", launch % "readme.txt", ["not a program or batch file", ".cmd"]),
            ("no_extension", launch % "install", ["not a program or batch file"]),
            ("outside", launch % "..\\install.exe", ["leaves the folder"]),
            ("absolute", launch % "C:\\Windows\\notepad.exe", ["relative to the folder"]),
            ("beyond_ascii", (launch % "\uc124\uce58.exe").encode("utf-8"),
             ["beyond ASCII", "ANSI code page"]),
            ("beyond_ascii_in_ansi", (launch % "\uc124\uce58.exe").encode("cp949"),
             ["beyond ASCII"]),
            ("long_argument", "[Launch]\r\nFile=install.exe\r\nARG=%s\r\n" % ("a" * 2048),
             ["[Launch] ARG is 2048 bytes long", "at most 2047"]),
            ("long_message", "[Launch]\r\nFile=install.exe\r\n[Message]\r\nL1=%s\r\n" % ("m" * 3000),
             ["[Message] line is 3000 bytes long"]),
        ]
        out = self.path("out.exe")
        for name, text, fragments in cases:
            with self.subTest(name):
                config = self.config_of(name + ".cfg", text)
                _, result = self.pack_with(archive, config)
                message = result.stderr.decode(errors="replace")
                self.assertEqual(result.returncode, 2, message)
                for fragment in fragments:
                    self.assertIn(fragment, message)
                self.assertFalse(os.path.exists(out))

    def test_what_the_stub_reads_as_the_profile_functions_do(self):
        # Keys and sections in any letter case, blanks and one pair of quotes
        # around the value, comments, the first of two sections of a name.
        archive = self.zip_of("app.zip", [("bin/Tool.EXE", b"MZ"), ("install.exe", b"MZ"),
                                          ("\uc124\uce58.exe", b"MZ")])
        for name, text in [
            ("letter_case", "[launch]\r\nfile=BIN\\tool.exe\r\n"),
            ("blanks_and_quotes", "[Launch]\r\n  File =  \"bin/Tool.exe\"  \r\n"),
            ("comment_and_bom", "\ufeff; comment\r\n[Launch]\r\nFile=.\\bin\\Tool.exe\r\n"),
            ("utf16", "[Launch]\r\nFile=bin\\Tool.exe\r\n".encode("utf-16")),
            ("utf16_beyond_ascii",
             b"\xff\xfe" + "[Launch]\r\nFile=\uc124\uce58.exe\r\n".encode("utf-16-le")),
            ("first_section_counts", "[Launch]\r\nFile=install.exe\r\n[Launch]\r\nFile=x.exe\r\n"),
        ]:
            with self.subTest(name):
                _, result = self.pack_with(archive, self.config_of(name + ".cfg", text))
                self.assertRuns(result)

    def test_warnings_pack_all_the_same(self):
        archive = self.zip_of("app.zip", [("install.exe", b"MZ")])
        lines = "".join("L%d=Line %d\r\n" % (i, i) for i in range(6))
        cases = [
            ("six_lines", "[Launch]\r\nFile=install.exe\r\n[Message]\r\n" + lines,
             "the 6 message lines take about 6 lines of the window, which shows 5"),
            ("long_lines", "[Launch]\r\nFile=install.exe\r\n[Message]\r\nL1=%s\r\nL2=%s\r\n"
             % ("w" * 200, "v" * 100), "the 2 message lines take about 6 lines"),
            ("starts_nothing", "[Message]\r\nL1=Hello\r\n", "names no program"),
        ]
        for name, text, fragment in cases:
            with self.subTest(name):
                out, result = self.pack_with(archive, self.config_of(name + ".cfg", text),
                                             "--show-window")
                self.assertRuns(result)
                self.assertIn("sfxpack: warning: ", result.stderr.decode())
                self.assertIn(fragment, result.stderr.decode())
                self.assertTrue(os.path.exists(out))
                _, quiet = self.pack_with(archive, self.config_of(name + ".cfg", text), "--quiet")
                self.assertEqual(self.assertRuns(quiet).stderr, b"")
        # Five lines of the window's width are what it shows: no warning.
        fits = "[Launch]\r\nFile=install.exe\r\n[Message]\r\n" + "".join(
            "L%d=%s\r\n" % (i, "x" * 60) for i in range(5))
        _, result = self.pack_with(archive, self.config_of("fits.cfg", fits), "--show-window")
        self.assertNotIn(b"sfxpack: warning", self.assertRuns(result).stderr)
        # A silent installer shows no lines at all.
        _, result = self.pack_with(archive, self.config_of("six.cfg", cases[0][1]))
        self.assertNotIn(b"sfxpack: warning", self.assertRuns(result).stderr)

    def test_run_names(self):
        self.write("site/setup.exe", b"MZ")
        self.write("site/setup.msi", b"msi")
        self.write("site/\uc124\uce58.exe", b"MZ")
        out = self.path("out.exe")
        folder = lambda *extra: run("-o", out, "--dir", self.path("site"), "--stub",  # noqa
                                    self.stub, "--library", self.library, *extra)
        self.assertRuns(folder("--run", "./setup.exe"))
        # A name beyond ASCII goes into a Unicode entry, which the stub reads on every machine.
        self.assertRuns(folder("--run", "\uc124\uce58.exe"))
        for name, run_name, fragment in [
            ("msi", "setup.msi", "msiexec /i"),
            # Bytes that are not UTF-8 could only go into an entry of 8-bit text.
            ("beyond_ascii_not_utf8", os.fsdecode("\uc124\uce58".encode("cp949")) + ".exe",
             "beyond ASCII"),
            ("parent", "sub/../setup.exe", "leaves the folder"),
            ("device", "aux.exe", 'the step "aux.exe", which names a Windows device'),
        ]:
            with self.subTest(name):
                os.remove(out) if os.path.exists(out) else None
                result = folder("--run", run_name)
                message = result.stderr.decode(errors="replace")
                self.assertEqual(result.returncode, 2, message)
                self.assertIn(fragment, message)
                # Refused before the folder is compressed.
                self.assertNotIn(b"made the archive", result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_output_into_a_missing_folder(self):
        self.write("site/setup.exe", b"MZ")
        out = self.path("no", "such", "out.exe")
        result = run("-o", out, "--dir", self.path("site"), "--run", "setup.exe", "--stub",
                     self.stub, "--library", self.library)
        self.assertEqual(result.returncode, 2)
        self.assertIn("the folder %s does not exist" % self.path("no", "such"),
                      result.stderr.decode())
        self.assertEqual(result.stderr.count(b"\n"), 1)  # nothing was done first

    def test_log_lines_and_summary(self):
        self.write("site/setup.exe", b"MZ" + bytes(1000))
        self.write("site/data/a.txt", b"a" * 5000)
        out = self.path("out.exe")
        result = self.assertRuns(run("-o", out, "--dir", self.path("site"), "--run", "setup.exe",
                                     "--stub", self.stub, "--library", self.library,
                                     "--icon", self.write("i.ico", icon_file(
                                         [bitmap_image(16, 16, (1, 2, 3))]))))
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 6, lines)
        self.assertTrue(all(re.search(r"\(\d+\.\d s\)$", line) for line in lines[:-1]), lines)
        # Branding needs no payload: it comes first, before the folder is compressed.
        self.assertIn("branded the stub with an icon of 1 image:", lines[0])
        self.assertRegex(lines[1], r"^sfxpack: made the archive of .*site: [\d,]+ bytes")
        self.assertIn("tested the archive as the stub's engine extracts it: 2 files, 0 folders, "
                      "6,002 bytes", lines[2])
        self.assertIn('checked the configuration: it starts "setup.exe"', lines[3])
        self.assertIn("wrote %s: %s bytes" % (out, format(os.path.getsize(out), ",")), lines[4])
        self.assertRegex(lines[5], r"^sfxpack: packed .*out\.exe: 2 files, 6,002 bytes in, "
                                   r"[\d,]+ bytes out, \d+\.\d s$")
        failed = run("-o", out, "--dir", self.path("site"), "--run", "missing.exe", "--stub",
                     self.stub, "--library", self.library, "--quiet")
        self.assertEqual(failed.returncode, 2)
        self.assertEqual(failed.stderr.count(b"\n"), 1)  # the error, even with --quiet
        self.assertIn(b"is not a file in", failed.stderr)


if __name__ == "__main__":
    unittest.main()
