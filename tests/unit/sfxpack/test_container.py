"""The container as sfxpack writes it and --list reads it back, the
command line's own answers (help, version), and the pairs of stub and
library that sfxpack takes."""

import os
import struct
import unittest

from sfxpack_scratch import CONFIG_TEXT, Scratch, expected_container, parse_listing, run
from minimal_pe import AMD64, DLL, I386, minimal_pe, with_characteristics  # noqa: E402
from minimal_pe import with_machine  # noqa: E402
from pe_image import NEW_HEADER_FIELD, machine_of, pe_offset  # noqa: E402


class PackListRoundTrip(Scratch):
    CASES = [
        # name, extra options, flag byte, config name, archive name, aligned
        ("defaults", [], 0, b"Self.cfg", b"Data01.zip", True),
        ("show_window", ["--show-window"], 1, b"Self.cfg", b"Data01.zip", True),
        ("renamed_entries", ["--config-name", "setup.ini", "--archive-name", "x" * 255], 0,
         b"setup.ini", b"x" * 255, True),
        ("no_align", ["--no-align"], 0, b"Self.cfg", b"Data01.zip", False),
        ("inline_values", ["--config-name=a.cfg", "--archive-name=b.zip"], 0, b"a.cfg",
         b"b.zip", True),
    ]

    def test_file_is_the_format_and_list_reads_it_back(self):
        for name, extra, flag, config_name, archive_name, align in self.CASES:
            with self.subTest(name):
                out = self.path(name + ".exe")
                self.assertRuns(run(*self.pack_args(out, *extra)))
                stub, library = self.read(self.stub), self.read(self.library)
                archive = self.read(self.archive)
                expected = expected_container(stub, library, config_name, CONFIG_TEXT,
                                              archive_name, archive, flag, align)
                self.assertEqual(self.read(out), expected)

                listing = parse_listing(self.assertRuns(run("--list", out)).stdout)
                h = len(stub)
                entry = h + 9 + len(library)
                archive_pos = entry + 1 + len(config_name) + 4 + len(CONFIG_TEXT)
                self.assertEqual(listing["header offset"], str(h))
                self.assertEqual(listing["format version"], "1")
                self.assertTrue(listing["show-window flag"].startswith(str(flag)))
                self.assertEqual(listing["library offset"], str(h + 9))
                self.assertEqual(listing["library size"], str(len(library)))
                self.assertEqual(listing["config entry offset"], str(entry))
                self.assertEqual(listing["config name"], '"%s"' % config_name.decode())
                self.assertEqual(listing["config data size"], str(len(CONFIG_TEXT)))
                self.assertEqual(listing["ArchiveEntryPos"], str(archive_pos))
                self.assertEqual(listing["archive name"], '"%s"' % archive_name.decode())
                self.assertEqual(listing["archive data offset"],
                                 str(archive_pos + 1 + len(archive_name) + 4))
                self.assertEqual(listing["archive data size"], str(len(archive)))
                self.assertEqual(listing["trailer offset"], str(len(expected) - 4))
                self.assertEqual(listing["certificate table"], "none")

    def test_replaces_an_existing_output_and_leaves_no_temporary_file(self):
        out = self.write("out.exe", b"old installer")
        self.assertRuns(run(*self.pack_args(out)))
        self.assertNotEqual(self.read(out), b"old installer")
        self.assertEqual(sorted(f for f in os.listdir(self.dir) if "sfxpack" in f), [])

    def test_list_of_a_file_without_container(self):
        result = run("--list", self.stub)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"holds no container", result.stderr)

    def test_list_of_a_container_cut_short(self):
        out = self.path("cut.exe")
        self.assertRuns(run(*self.pack_args(out, "--no-align")))
        data = self.read(out)
        # Ten bytes of the archive's data gone; the trailer still ends the file.
        self.write("cut.exe", data[:-14] + data[-4:])
        result = run("--list", out)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"Stream read error", result.stderr)

    def test_help_and_version(self):
        usage = self.assertRuns(run("--help")).stdout
        for fragment in (b"--list FILE", b"--level N", b"--threads N",
                         b"at most 2147483647 bytes", b"signed 32-bit fields"):
            self.assertIn(fragment, usage)
        self.assertRegex(self.assertRuns(run("--version")).stdout, rb"^sfxpack \d+\.\d+")
        self.assertEqual(run().returncode, 2)


class Pairing(Scratch):
    """The stub must be a PE program and the library a PE DLL of the same
    machine: the stub cannot load anything else. Each case: what replaces the
    stub and the library, fragments of the message."""

    def cases(self):
        stub, library = self.read(self.stub), self.read(self.library)
        other = I386 if machine_of(stub) == AMD64 else AMD64
        names = {AMD64: "x86-64", I386: "x86 (32-bit)"}
        pe = pe_offset(stub)
        mismatch = ["is built for", names[machine_of(stub)], names[other], "machine type"]
        return [
            ("library_of_other_machine", stub, with_machine(library, other), mismatch),
            ("stub_of_other_machine", with_machine(stub, other), library,
             ["is built for", names[other], names[machine_of(stub)]]),
            ("library_is_a_program", stub, stub, ["is a program, not a DLL"]),
            ("stub_is_a_dll", library, library, ["is a DLL", "not a program"]),
            ("stub_marked_dll", with_characteristics(stub, set_bits=DLL), library, ["is a DLL"]),
            ("library_not_pe", stub, b"MZ library", ["not a Windows DLL (no PE image)"]),
            ("stub_not_pe", bytes(4096), library, ["not a Windows program (no PE image)"]),
            ("stub_cut_inside_file_header", stub[:pe + 10], library, ["not a Windows program"]),
            ("stub_header_offset_past_end",
             stub[:NEW_HEADER_FIELD] + struct.pack("<I", len(stub) + 8)
             + stub[NEW_HEADER_FIELD + 4:], library,
             ["not a Windows program"]),
            ("library_without_pe_signature", stub,
             library.replace(b"PE\0\0", b"NE\0\0", 1), ["not a Windows DLL"]),
        ]

    def test_refused_pairs(self):
        out = self.path("out.exe")
        for name, stub, library, fragments in self.cases():
            with self.subTest(name):
                stub_path = self.write(name + "-stub.exe", stub)
                library_path = self.write(name + "-lib.dll", library)
                result = run("-o", out, "--config", self.config, "--archive", self.archive,
                             "--stub", stub_path, "--library", library_path)
                self.assertEqual(result.returncode, 2, result.stderr.decode())
                for fragment in fragments:
                    self.assertIn(fragment, result.stderr.decode())
                self.assertFalse(os.path.exists(out))

    def test_refused_for_folders_too(self):
        self.write("site/setup.exe", b"MZ")
        out = self.path("out.exe")
        library = self.write("other.dll", with_machine(self.read(self.library), 0xAA64))
        result = run("-o", out, "--dir", self.path("site"), "--run", "setup.exe", "--stub",
                     self.stub, "--library", library)
        self.assertEqual(result.returncode, 2)
        self.assertIn("ARM64", result.stderr.decode())
        self.assertFalse(os.path.exists(out))

    def test_pairs_of_one_machine_pack(self):
        for machine in (AMD64, I386):
            with self.subTest(hex(machine)):
                stub = self.write("stub-%x.exe" % machine, minimal_pe(machine=machine))
                library = self.write("lib-%x.dll" % machine, minimal_pe(dll=True, machine=machine))
                out = self.path("out-%x.exe" % machine)
                self.assertRuns(run("-o", out, "--config", self.config, "--archive",
                                    self.archive, "--stub", stub, "--library", library))
                self.assertRuns(run("--list", out))


if __name__ == "__main__":
    unittest.main()
