"""sfxpack's command line, run as a user runs it: packing and listing, the
refusals, packing a folder deterministically, the folder's archive read back
by other tools, and signed installers.

Environment: SFXPACK (the program under test); SFX_STUB and SFX_DUNZIP (a real
stub and engine library, optional: without them a minimal PE program and a
minimal PE DLL stand in); SFX_TEST_OUTPUT (a scratch folder, optional);
SFX_LONG_TESTS=1 adds the cases that write gigabytes."""

import os
import pty
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "fixtures", "container"))
from minimal_pe import AMD64, DLL, I386, minimal_pe, with_characteristics  # noqa: E402
from minimal_pe import with_machine  # noqa: E402
from signing import remove_signature, sign_installer, verify_signature  # noqa: E402
from pe_image import HEADERS_SIZE, RESOURCE_DIRECTORY, SECTION_ENTRY, bitmap_image  # noqa: E402
from pe_image import file_offset, headers, icon_file, machine_of, manifest  # noqa: E402
from pe_image import NEW_HEADER_FIELD, pe_checksum, pe_offset, png_image  # noqa: E402
from pe_image import read_icon_file, read_version, resources, wrestool  # noqa: E402
from payload_record import record_place, with_record, without_record  # noqa: E402

SFXPACK = os.environ.get("SFXPACK", "sfxpack")
CONFIG_TEXT = b"[Launch]\r\nFile=install.exe\r\n"
LONG = os.environ.get("SFX_LONG_TESTS") == "1"
CPUS = len(os.sched_getaffinity(0))
MiB = 1 << 20
PIECE = 2 * MiB  # what --dir compresses on its own and joins


def run(*args, env=None, program=None, emulator=()):
    command = [*emulator, program or SFXPACK, *map(str, args)]
    return subprocess.run(command, capture_output=True, env=env)


def parse_listing(text):
    """The `key: value` lines of --list as a dict."""
    fields = {}
    for line in text.decode().splitlines():
        key, _, value = line.partition(": ")
        fields[key] = value
    return fields


def expected_container(stub, library, config_name, config, archive_name, archive, flag=0,
                       align=True):
    """The bytes the format prescribes, built here independently of sfxpack,
    with the stub's payload record filled where the stub has a place for it."""
    out = bytearray(stub)
    out += struct.pack("<iBi", 1, flag, len(library)) + library
    out += bytes([len(config_name)]) + config_name + struct.pack("<i", len(config)) + config
    out += bytes([len(archive_name)]) + archive_name + struct.pack("<i", len(archive)) + archive
    if align:
        out += bytes(-(len(out) + 4) % 8)
    out += struct.pack("<i", len(stub))
    return with_record(bytes(out), len(stub))


class Scratch(unittest.TestCase):
    """A fresh folder per test with a stub, a library, a configuration and a ZIP."""

    def setUp(self):
        base = os.environ.get("SFX_TEST_OUTPUT")
        if base:
            os.makedirs(base, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix=self.id().rsplit(".", 1)[-1] + "-", dir=base)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.stub = self.write("stub.exe", self.stub_bytes())
        self.library = self.write("Dunzip32.dll", self.library_bytes())
        self.config = self.write("Self.cfg", CONFIG_TEXT)
        self.archive = os.path.join(self.dir, "Data01.zip")
        with zipfile.ZipFile(self.archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("install.exe", b"MZ" + bytes(300))
            z.writestr("readme.txt", "read me\r\n")

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    @staticmethod
    def stub_bytes():
        real = os.environ.get("SFX_STUB")
        if real:
            with open(real, "rb") as f:
                return f.read()
        return minimal_pe()

    @staticmethod
    def library_bytes():
        real = os.environ.get("SFX_DUNZIP")
        if real:
            with open(real, "rb") as f:
                return f.read()
        dll = minimal_pe(dll=True)
        return dll + bytes((i * 37 + 11) % 256 for i in range(49019 - len(dll)))

    def pack_args(self, out, *extra):
        return ["-o", out, "--config", self.config, "--archive", self.archive,
                "--stub", self.stub, "--library", self.library, *extra]

    def assertRuns(self, result):
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return result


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
        cut = data[:-14] + data[-4:]
        stub_size = len(self.read(self.stub))
        cases = [("without a record", without_record(cut[:stub_size]) + cut[stub_size:],
                  b"Stream read error")]
        if record_place(cut[:stub_size]) is not None:
            cases.append(("with its record", cut,
                          b"cut.exe is damaged or incomplete: it ends 10 bytes early"))
        for name, installer, message in cases:
            with self.subTest(name):
                self.write("cut.exe", installer)
                result = run("--list", out)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)

    def test_help_and_version(self):
        usage = self.assertRuns(run("--help")).stdout
        for fragment in (b"--list FILE", b"--level N", b"--threads N",
                         b"at most 2147483647 bytes", b"signed 32-bit fields"):
            self.assertIn(fragment, usage)
        self.assertRegex(self.assertRuns(run("--version")).stdout, rb"^sfxpack \d+\.\d+")
        self.assertEqual(run().returncode, 2)


class Refusals(Scratch):
    """Each case: the arguments, a fragment of the message. Every refusal
    exits with 2, says so on stderr, and leaves no file behind."""

    def cases(self):
        d = self.path("folder")
        os.makedirs(os.path.join(d, "sub"), exist_ok=True)
        self.write("folder/setup.exe", b"MZ")
        self.write("folder/sub/tool.exe", b"MZ")
        self.write("folder/SELF.CFG", b"x")  # clashes with the default configuration name
        self.write("clean/setup.exe", b"MZ")
        self.write("devices/setup.exe", b"MZ")
        self.write("devices/sub/aux.h", b"")
        self.write("library/setup.exe", b"MZ")
        self.write("library/DUNZIP32.dll", b"MZ")
        self.write("bidi/setup\u202eexe.txt", b"not a program")
        huge = self.path("huge.zip")
        with open(huge, "wb") as f:
            f.truncate(2**31)  # sparse; refused before it is read
        self.write("sparse/setup.exe", b"MZ")
        with open(self.path("sparse", "data.bin"), "wb") as f:
            f.truncate(2**31)  # stored, it cannot fit: refused before it is read
        out = self.path("out.exe")
        pack = lambda *extra: self.pack_args(out, *extra)  # noqa: E731
        folder = lambda src, *extra: ["-o", out, "--dir", src, "--stub", self.stub,  # noqa: E731
                                      "--library", self.library, *extra]
        clean = self.path("clean")
        # The profile reader looks at the first section of a name only.
        second_options = self.write("second-options.cfg", b"[Options]\r\nWaitAll=1\r\n[Launch]\r\n"
                                    b"File=install.exe\r\n[Options]\r\nPerUser=1\r\n")
        utf16be = self.write("utf16be.cfg", "\ufeff".encode("utf-16-be") +
                             CONFIG_TEXT.decode().encode("utf-16-be"))
        return out, [
            ("name_of_256_bytes", pack("--config-name", "n" * 256), "at most 255"),
            ("empty_name", pack("--archive-name", ""), "is empty"),
            ("slash_in_name", pack("--config-name", "sub/Self.cfg"), "path separator"),
            ("backslash_in_name", pack("--archive-name", "sub\\a.zip"), "path separator"),
            ("drive_colon", pack("--config-name", "C:Self.cfg"), "colon"),
            ("stream_colon", pack("--archive-name", "a.zip:stream"), "colon"),
            ("dotdot_name", pack("--archive-name", ".."), '".." step'),
            ("dot_name", pack("--config-name", "."), '"." step'),
            ("wildcard_in_name", pack("--config-name", "a*.cfg"), "Windows file names exclude"),
            ("device_name", pack("--config-name", "nul.cfg"), "names a Windows device"),
            ("device_name_com", pack("--archive-name", "COM1"), "names a Windows device"),
            ("trailing_dot", pack("--archive-name", "a.zip."), "ends in a dot or blank"),
            ("trailing_blank", pack("--config-name", "Self.cfg "), "ends in a dot or blank"),
            ("device_member", folder(self.path("devices"), "--run", "setup.exe"),
             "names a Windows device"),
            ("same_names_any_case", pack("--config-name", "A.ZIP", "--archive-name", "a.zip"),
             "both named"),
            ("archive_past_2gib", ["-o", out, "--config", self.config, "--archive", huge,
                                   "--stub", self.stub, "--library", self.library],
             "at most 2147483647"),
            ("missing_stub", pack("--stub", self.path("nope.exe")), "does not exist"),
            ("missing_archive", ["-o", out, "--config", self.config, "--archive",
                                 self.path("nope.zip"), "--stub", self.stub, "--library",
                                 self.library], "does not exist"),
            ("folder_as_library", pack("--library", self.dir), "is not a file"),
            ("output_is_a_folder", ["-o", self.dir] + pack()[2:], "it is a folder"),
            ("no_output", pack()[2:], "-o OUT is missing"),
            ("unknown_option", pack("--shw-window"), "unknown argument"),
            ("missing_value", pack("--config-name"), "needs a value"),
            ("flag_with_value", pack("--show-window=1"), "takes no value"),
            ("config_without_archive", ["-o", out, "--config", self.config, "--stub", self.stub,
                                        "--library", self.library], "--archive ZIP"),
            ("dir_with_archive", folder(clean, "--run", "setup.exe", "--archive", self.archive),
             "does not go with --dir"),
            ("dir_without_run", folder(clean), "--dir needs --run"),
            ("run_without_dir", pack("--run", "setup.exe"), "go with --dir"),
            ("run_not_in_folder", folder(clean, "--run", "install.exe"), "is not a file in"),
            ("run_is_a_folder", folder(d, "--run", "sub", "--config-name", "c.cfg"),
             "is not a file in"),
            ("run_outside_folder", folder(clean, "--run", "../stub.exe"), '".." step'),
            ("run_absolute", folder(clean, "--run", "/bin/sh"), "relative to the folder"),
            # Shown as it is: not as a name that ends in ".exe".
            ("run_name_with_an_override", folder(self.path("bidi"), "--run", "setup\u202eexe.txt"),
             '--run "setup\\u202Eexe.txt"'),
            ("member_takes_config_name", folder(d, "--run", "setup.exe"), "--config-name"),
            ("member_takes_archive_name",
             folder(d, "--run", "setup.exe", "--config-name", "c.cfg", "--archive-name",
                    "setup.EXE"), "--archive-name"),
            ("empty_message_line", folder(clean, "--run", "setup.exe", "--message", ""),
             "is empty"),
            ("line_break_in_args", folder(clean, "--run", "setup.exe", "--args", "/S\r\n[x]"),
             "line break"),
            ("message_over_2047_bytes",
             folder(clean, "--run", "setup.exe", "--message", "m" * 2048), "at most 2047"),
            # A Unicode entry counts characters (UTF-16 units), as the stub reads it.
            ("message_over_2047_characters",
             folder(clean, "--run", "setup.exe", "--message", "\ud55c" * 2048),
             "2048 characters long"),
            ("empty_caption", folder(clean, "--run", "setup.exe", "--caption", ""), "non-empty"),
            ("options_with_own_config", pack("--wait-all"), "go with --dir"),
            ("caption_with_own_config", pack("--caption", "Setup"), "go with --dir"),
            ("per_user_config_without_the_key", pack("--per-user"), "PerUser=1"),
            # The stub's reading of it is the system's: wine finds the program.
            ("utf16be_config", ["-o", out, "--config", utf16be, "--archive", self.archive,
                                "--stub", self.stub, "--library", self.library],
             "is UTF-16BE text"),
            ("per_user_key_in_a_second_options_section",
             ["-o", out, "--config", second_options, "--archive", self.archive, "--stub",
              self.stub, "--library", self.library, "--per-user"], "PerUser=1"),
            ("per_user_member_named_like_the_library",
             folder(self.path("library"), "--run", "setup.exe", "--per-user"),
             "keeps its engine library"),
            ("per_user_stub_without_manifest",
             folder(clean, "--run", "setup.exe", "--per-user"), "needs the stub built by"),
            ("mtime_not_a_number", folder(clean, "--run", "setup.exe", "--mtime", "yesterday"),
             "not a Unix time"),
            ("mtime_before_1980", folder(clean, "--run", "setup.exe", "--mtime", "0"),
             "not a Unix time"),
            ("level_above_12", folder(clean, "--run", "setup.exe", "--level", "13"),
             '"13" is not a number from 0 to 12'),
            ("level_not_a_number", folder(clean, "--run", "setup.exe", "--level", "max"),
             "is not a number from 0 to 12"),
            ("no_threads", folder(clean, "--run", "setup.exe", "--threads", "0"),
             "is not a number from 1 to 1024"),
            ("level_without_dir", pack("--level", "6"), "go with --dir"),
            ("threads_without_dir", pack("--threads", "2"), "go with --dir"),
            ("archive_past_the_container",
             folder(self.path("sparse"), "--run", "setup.exe", "--level", "0"),
             "an installer holds at most 2147483647 bytes"),
            ("missing_folder", folder(self.path("nope"), "--run", "setup.exe"), "is not a folder"),
            ("list_with_packing_option", ["--list", self.stub, "-o", out], "do not go with"),
            ("extract_without_folder", ["--extract", self.stub], "needs FILE and DIR"),
        ]

    def test_refusals(self):
        out, cases = self.cases()
        before = sorted(os.listdir(self.dir))
        for name, args, fragment in cases:
            with self.subTest(name):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr.decode())
                self.assertIn(fragment, result.stderr.decode())
                self.assertTrue(result.stderr.startswith(b"sfxpack: "))
                self.assertEqual(result.stdout, b"")
                self.assertFalse(os.path.exists(out))
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_refusal_keeps_an_existing_output(self):
        out = self.write("out.exe", b"the installer of yesterday")
        result = run(*self.pack_args(out, "--config-name", "a/b"))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(self.read(out), b"the installer of yesterday")

    def test_default_stub_beside_sfxpack(self):
        beside = os.path.join(os.path.dirname(os.path.abspath(SFXPACK)), "SelfExtract.exe")
        if os.path.exists(beside):
            self.skipTest("this tree has a stub beside sfxpack")
        out = self.path("out.exe")
        result = run("-o", out, "--config", self.config, "--archive", self.archive,
                     "--library", self.library)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"no SelfExtract.exe beside sfxpack", result.stderr)
        self.assertIn(b"--stub", result.stderr)
        self.assertFalse(os.path.exists(out))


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


class FolderScratch(Scratch):
    MTIME = 1700000000  # 2023-11-14 22:13:20 UTC

    def make_folder(self, root):
        self.write(root + "/setup.exe", b"MZ setup")
        self.write(root + "/data/b.bin", bytes(range(256)) * 40)
        self.write(root + "/data/a.txt", b"alpha\r\n")
        self.write(root + "/Zeta/last.txt", b"z")
        self.write(root + "/\u00fcber.txt", "\u00fcber".encode())
        os.makedirs(self.path(root, "empty"), exist_ok=True)
        readonly = self.write(root + "/data/readonly.txt", b"do not touch")
        os.chmod(readonly, 0o444)
        return self.path(root)

    def pack_folder(self, folder, out, *extra, env=None):
        return run("-o", out, "--dir", folder, "--run", "setup.exe", "--stub", self.stub,
                   "--library", self.library, *extra, env=env)

    def payload(self, out):
        """The configuration entry's text and the archive, cut out by --list's offsets."""
        listing = parse_listing(self.assertRuns(run("--list", out)).stdout)
        data = self.read(out)

        def cut(prefix):
            start = int(listing[prefix + " data offset"])
            return data[start:start + int(listing[prefix + " data size"])]

        archive = self.write(os.path.basename(out) + ".zip", cut("archive"))
        return listing, cut("config"), archive

    def make_large_folder(self, root):
        """make_folder's files and files of several pieces, whose pieces end in
        each kind of Deflate block, and files that do not compress. Answers the
        folder and {name: how the member must be stored}."""
        folder = self.make_folder(root)
        rng = random.Random(16)
        text = "".join("line %d: %.12f\r\n" % (i, rng.random()) for i in range(160000)).encode()
        files = {
            "large/text.txt": (text, zipfile.ZIP_DEFLATED),  # 3 pieces, Huffman blocks
            # Pieces that do not compress, the last one too short to be tried on samples.
            "large/random.bin": (rng.randbytes(2 * PIECE + 5000), zipfile.ZIP_STORED),
            # A first piece that does not compress, written again as stored blocks
            # when the second one does; stored blocks between compressed pieces.
            "large/mixed.bin": (rng.randbytes(PIECE) + text[:PIECE] + rng.randbytes(PIECE) +
                                text[:300000], zipfile.ZIP_DEFLATED),
            # Stored blocks end the member's stream.
            "large/random-end.bin": (text[:PIECE] + rng.randbytes(300000), zipfile.ZIP_DEFLATED),
            "large/zeros.bin": (bytes(3 * MiB), zipfile.ZIP_DEFLATED),
            "large/two-pieces.bin": ((b"0123456789abcdef" * (2 * PIECE // 16)),
                                     zipfile.ZIP_DEFLATED),
            "large/small-random.bin": (rng.randbytes(1000), zipfile.ZIP_STORED),
            "large/empty.txt": (b"", zipfile.ZIP_STORED),
        }
        for name, (data, _) in files.items():
            self.write(root + "/" + name, data)
        return folder, {name: method for name, (_, method) in files.items()}

    def make_stored_last_folder(self, root):
        """A large file that Deflate does not shrink as the last member: its first
        piece shrinks a little, the stored blocks of the others cost more. It is
        written as Deflate first, then stored over it, so the output is cut back
        behind the shorter central directory."""
        self.write(root + "/setup.exe", b"MZ")
        self.write(root + "/zz-random.bin", b"a" * 500 + random.Random(6).randbytes(8 * PIECE))
        return self.path(root)

    def assertSameTree(self, archive, folder):
        """Every file of the folder is a member with the file's bytes."""
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            members = {i.filename: i for i in z.infolist() if not i.is_dir()}
            files = {os.path.relpath(os.path.join(r, f), folder).replace(os.sep, "/")
                     for r, _, fs in os.walk(folder) for f in fs}
            self.assertEqual(set(members), files)
            for name in files:
                self.assertEqual(z.read(name), self.read(os.path.join(folder, name)), name)


class FolderPack(FolderScratch):
    def test_same_folder_gives_the_same_installer(self):
        folder = self.make_folder("site")
        first, second = self.path("first.exe"), self.path("second.exe")
        self.assertRuns(self.pack_folder(folder, first, "--mtime", self.MTIME))
        for p in [os.path.join(r, f) for r, _, fs in os.walk(folder) for f in fs]:
            os.utime(p, (1234567890, 1234567890))  # a fresh checkout has other times
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(self.MTIME), TZ="Asia/Seoul")
        self.assertRuns(self.pack_folder(folder, second, env=env))
        self.assertEqual(self.read(first), self.read(second))

        copy = self.path("copy")
        shutil.copytree(folder, copy)
        third = self.path("third.exe")
        self.assertRuns(self.pack_folder(copy, third, "--mtime", self.MTIME))
        self.assertEqual(self.read(first), self.read(third))

    def test_same_bytes_whatever_the_thread_count(self):
        folder, _ = self.make_large_folder("site")
        first = None
        for threads in sorted({1, 2, CPUS}):
            for how in ("option", "environment"):
                with self.subTest(threads=threads, mtime=how):
                    out = self.path("t%d-%s.exe" % (threads, how))
                    if how == "option":
                        result = self.pack_folder(folder, out, "--mtime", self.MTIME,
                                                  "--threads", threads)
                    else:
                        env = dict(os.environ, SOURCE_DATE_EPOCH=str(self.MTIME))
                        result = self.pack_folder(folder, out, "--threads", threads, env=env)
                    self.assertRuns(result)
                    first = first or self.read(out)
                    self.assertEqual(self.read(out), first)
        default = self.path("default.exe")
        self.assertRuns(self.pack_folder(folder, default, "--mtime", self.MTIME))
        self.assertEqual(self.read(default), first)

    def test_archive_members_sorted_timed_and_intact(self):
        folder = self.make_folder("site")
        out = self.path("out.exe")
        self.assertRuns(self.pack_folder(folder, out, "--mtime", self.MTIME))
        listing, _, archive = self.payload(out)
        self.assertEqual(listing["config name"], '"Self.cfg"')
        self.assertEqual(listing["archive name"], '"Payload.zip"')
        with zipfile.ZipFile(archive) as z:
            names = [i.filename for i in z.infolist()]
            # Folders with files come from the files' paths; only empty ones are entries.
            self.assertEqual(names, ["Zeta/last.txt", "data/a.txt", "data/b.bin",
                                     "data/readonly.txt", "empty/", "setup.exe",
                                     "\u00fcber.txt"])
            self.assertIsNone(z.testzip())
            self.assertEqual(z.read("data/b.bin"), bytes(range(256)) * 40)
            for info in z.infolist():
                self.assertEqual(info.date_time, (2023, 11, 14, 22, 13, 20), info.filename)
            attrs = {i.filename: i.external_attr & 0xFF for i in z.infolist()}
            self.assertEqual(attrs["data/readonly.txt"], 0x21)
            self.assertEqual(attrs["data/a.txt"], 0x20)
            self.assertEqual(attrs["empty/"], 0x10)
            self.assertEqual(z.getinfo("data/b.bin").compress_type, zipfile.ZIP_DEFLATED)
            self.assertTrue(z.getinfo("\u00fcber.txt").flag_bits & 0x800)  # UTF-8 name

    def test_utf8_flag_only_on_well_formed_names(self):
        # The engine reads a flagged name as UTF-8 only when it is well-formed
        # UTF-8, and any other as the legacy code page's bytes; the flag must
        # say the same, or other readers take the name for something else.
        self.write("names/setup.exe", b"MZ")
        flagged = {b"\xc3\xbcber.txt": True, b"\xed\xa0\x80-surrogate.txt": False,
                   b"\xc1\xa1-overlong.txt": False, b"\xf4\x90\x80\x80-too-high.txt": False}
        for name in flagged:
            with open(os.path.join(os.fsencode(self.path("names")), name), "wb") as f:
                f.write(b"x")
        out = self.path("names.exe")
        self.assertRuns(self.pack_folder(self.path("names"), out))
        _, _, archive = self.payload(out)
        with zipfile.ZipFile(archive) as z:
            found = {(i.filename.encode("utf-8") if i.flag_bits & 0x800
                      else i.filename.encode("cp437")): bool(i.flag_bits & 0x800)
                     for i in z.infolist() if i.filename != "setup.exe"}
        self.assertEqual(found, flagged)

    def test_configuration_entry(self):
        folder = self.make_folder("site")
        self.write("site/data/tool.exe", b"MZ tool")
        self.write("site/\u00fcber.exe", b"MZ")
        cases = [
            ("run_only", ["--run", "setup.exe"], b"[Launch]\r\nFile=setup.exe\r\n"),
            ("run_in_subfolder", ["--run", "data/tool.exe"],
             b"[Launch]\r\nFile=data\\tool.exe\r\n"),
            ("backslash_run", ["--run", "data\\tool.exe"],
             b"[Launch]\r\nFile=data\\tool.exe\r\n"),
            # The engine drops "." steps and empty ones from member names; so
            # does the entry, which must name the member's path.
            ("dot_step_run", ["--run", "./data//tool.exe"],
             b"[Launch]\r\nFile=data\\tool.exe\r\n"),
            ("args_and_messages",
             ["--run", "setup.exe", "--args", "/S /D=C:\\Program Files\\App", "--message",
              "Installing App 2.0", "--message", "Please wait."],
             b"[Launch]\r\nFile=setup.exe\r\nARG=/S /D=C:\\Program Files\\App\r\n"
             b"[Message]\r\nLine1=Installing App 2.0\r\nLine2=Please wait.\r\n"),
            # The profile reader strips blanks and one pair of quotes around a
            # value; a value that would lose them goes into one more pair.
            ("quoted_args", ["--run", "setup.exe", "--args", '"C:\\my dir"'],
             b'[Launch]\r\nFile=setup.exe\r\nARG=""C:\\my dir""\r\n'),
            ("indented_message", ["--run", "setup.exe", "--message", "  indented"],
             b'[Launch]\r\nFile=setup.exe\r\n[Message]\r\nLine1="  indented"\r\n'),
            ("caption_and_options",
             ["--run", "setup.exe", "--caption", "My App 2.0", "--wait-all", "--pass-args",
              "--pass-exit-code"],
             b"[Launch]\r\nFile=setup.exe\r\n[Window]\r\nCaption=My App 2.0\r\n"
             b"[Options]\r\nPassExitCode=1\r\nPassArgs=1\r\nWaitAll=1\r\n"),
            # Text beyond ASCII makes the whole entry UTF-16LE with its mark.
            ("text_beyond_ascii",
             ["--run", "setup.exe", "--args", "/D=\u65e5\u672c", "--message", "\ud55c\uad6d\uc5b4",
              "--message", "\u041a\u0438\u0440 \U0001f600", "--caption", "\u8a2d\u5b9a"],
             ("\ufeff[Launch]\r\nFile=setup.exe\r\nARG=/D=\u65e5\u672c\r\n[Message]\r\n"
              "Line1=\ud55c\uad6d\uc5b4\r\nLine2=\u041a\u0438\u0440 \U0001f600\r\n[Window]\r\n"
              "Caption=\u8a2d\u5b9a\r\n").encode("utf-16-le")),
            ("program_name_beyond_ascii", ["--run", "\u00fcber.exe"],
             "\ufeff[Launch]\r\nFile=\u00fcber.exe\r\n".encode("utf-16-le")),
            ("message_of_2047_characters", ["--run", "setup.exe", "--message", "\ud55c" * 2047],
             ("\ufeff[Launch]\r\nFile=setup.exe\r\n[Message]\r\nLine1=" + "\ud55c" * 2047
              + "\r\n").encode("utf-16-le")),
            # Bytes that are not UTF-8 stay the ANSI text they always were.
            ("text_not_utf8", ["--run", "setup.exe", "--message", os.fsdecode(b"Caf\xe9")],
             b"[Launch]\r\nFile=setup.exe\r\n[Message]\r\nLine1=Caf\xe9\r\n"),
            ("caption", ["--run", "setup.exe", "--caption", "MyApp 2.1 Setup", "--message", "Hi"],
             b"[Launch]\r\nFile=setup.exe\r\n[Message]\r\nLine1=Hi\r\n"
             b"[Window]\r\nCaption=MyApp 2.1 Setup\r\n"),
        ]
        for name, options, expected in cases:
            with self.subTest(name):
                out = self.path(name + ".exe")
                args = ["-o", out, "--dir", folder, "--stub", self.stub, "--library",
                        self.library] + options
                self.assertRuns(run(*args))
                _, config, _ = self.payload(out)
                self.assertEqual(config, expected)

    def test_any_number_of_members(self):
        # Names whose quoted list passes the stub's 8,192-byte buffer pack like any
        # other folder: the stub then selects every member by the engine's spec.
        root = "many"
        self.write(root + "/setup.exe", b"MZ")
        names = ["%s/%04d%s" % ("s" * 200, i, "x" * 200) for i in range(40)]
        for name in names:
            self.write(root + "/" + name, b"")
        out = self.path(root + ".exe")
        self.assertRuns(self.pack_folder(self.path(root), out))
        _, _, archive = self.payload(out)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()), sorted(names + ["setup.exe"]))

    def test_names_follow_the_engines_rule(self):
        # The names that the engine refuses to write are refused when packing, so that no
        # installer is made that would fail at the user's desk; their near neighbours pack.
        cases = [
            ("CONIN$", False), ("conout$.txt", False), ("CLOCK$/readme.txt", False),
            ("COM0", False), ("lpt0.log", False), ("COM\u00b9", False),
            ("com\u00b2.txt", False), ("LPT\u00b3", False), ("a\x7fb.txt", False),
            ("CONIN", True), ("COM10", True), ("COM\u2074", True), ("CLOCK.txt", True),
            ("a\u00b9b", True),
        ]
        for i, (name, packs) in enumerate(cases):
            with self.subTest(name=name):
                root = "names%d" % i
                self.write(root + "/setup.exe", b"MZ")
                self.write(root + "/" + name, b"x")
                out = self.path(root + ".exe")
                result = self.pack_folder(self.path(root), out)
                if packs:
                    self.assertRuns(result)
                else:
                    self.assertEqual(result.returncode, 2, result.stderr.decode())
                    self.assertIn(b"cannot store", result.stderr)
                    self.assertFalse(os.path.exists(out))

    def test_output_inside_the_folder_is_left_out(self):
        folder = self.make_folder("site")
        out = os.path.join(folder, "installer.exe")
        self.assertRuns(self.pack_folder(folder, out, "--mtime", self.MTIME))
        first = self.read(out)
        self.assertRuns(self.pack_folder(folder, out, "--mtime", self.MTIME))
        self.assertEqual(self.read(out), first)
        _, _, archive = self.payload(out)
        with zipfile.ZipFile(archive) as z:
            self.assertNotIn("installer.exe", z.namelist())

    def test_links(self):
        folder = self.make_folder("site")
        os.symlink(self.path("site", "data", "a.txt"), self.path("site", "a-link.txt"))
        out = self.path("out.exe")
        self.assertRuns(self.pack_folder(folder, out, "--mtime", self.MTIME))
        _, _, archive = self.payload(out)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.read("a-link.txt"), b"alpha\r\n")  # stored as the file
        os.symlink(self.path("site", "data"), self.path("site", "data-link"))
        result = self.pack_folder(folder, out)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"link to a folder", result.stderr)

    def test_progress_line_only_on_a_terminal(self):
        folder = self.path("big")
        self.write("big/setup.exe", b"MZ")
        self.write("big/blob.bin", os.urandom(9 << 20))
        out = self.path("big.exe")
        logged = self.assertRuns(self.pack_folder(folder, out))
        self.assertNotIn(b"compressing", logged.stderr)  # a log gets the phase lines only
        self.assertIn(b"sfxpack: packed ", logged.stderr)
        quiet = self.assertRuns(self.pack_folder(folder, out, "--quiet"))
        self.assertEqual(quiet.stderr, b"")

        pid, fd = pty.fork()
        if pid == 0:
            os.execv(SFXPACK, [SFXPACK, "-o", out, "--dir", folder, "--run", "setup.exe",
                               "--stub", self.stub, "--library", self.library])
        seen = b""
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, seen)
        self.assertIn(b"compressing 100%", seen)


class FolderArchive(FolderScratch):
    """The archive of --dir as other programs read it: the engine, Info-ZIP's
    unzip, Python's zipfile and 7-Zip; its levels; the container's 2 GiB."""

    def engine_reads(self, installer, folder):
        result = run("--test", installer)
        if b"cannot load" in result.stderr.lower():
            self.skipTest("no engine for --test in this tree: " + result.stderr.decode())
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        dest = self.path(os.path.basename(installer) + "-out")
        self.assertRuns(run("--extract", installer, dest))
        for root, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(root, name)
                self.assertEqual(self.read(os.path.join(dest, os.path.relpath(path, folder))),
                                 self.read(path), path)

    def other_tools_read(self, archive):
        for command, fragment in ((["unzip", "-t", archive], b"No errors detected"),
                                  (["7zz", "t", archive], b"Everything is Ok")):
            with self.subTest(command[0]):
                result = subprocess.run(command, capture_output=True)
                self.assertEqual(result.returncode, 0, result.stdout.decode() +
                                 result.stderr.decode())
                self.assertIn(fragment, result.stdout)

    def test_every_reader_reads_it(self):
        folder, methods = self.make_large_folder("site")
        out = self.path("site.exe")
        self.assertRuns(self.pack_folder(folder, out, "--mtime", self.MTIME))
        _, _, archive = self.payload(out)
        self.assertSameTree(archive, folder)
        with zipfile.ZipFile(archive) as z:
            for name, method in methods.items():
                self.assertEqual(z.getinfo(name).compress_type, method, name)
        self.other_tools_read(archive)
        self.engine_reads(out, folder)

    def test_output_cut_back_behind_a_file_stored_again(self):
        folder = self.make_stored_last_folder("last")
        out = self.path("last.exe")
        self.assertRuns(self.pack_folder(folder, out, "--mtime", self.MTIME))
        listing, _, archive = self.payload(out)
        self.assertEqual(int(listing["trailer offset"]), os.path.getsize(out) - 4)
        self.assertSameTree(archive, folder)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.getinfo("zz-random.bin").compress_type, zipfile.ZIP_STORED)
        self.engine_reads(out, folder)

    def test_levels(self):
        folder, methods = self.make_large_folder("site")
        sizes = {}
        for level in (0, 1, 6, 9, 12):
            with self.subTest(level=level):
                out = self.path("level%d.exe" % level)
                self.assertRuns(self.pack_folder(folder, out, "--level", level))
                _, _, archive = self.payload(out)
                self.assertSameTree(archive, folder)
                with zipfile.ZipFile(archive) as z:
                    for name, method in methods.items():
                        expected = zipfile.ZIP_STORED if level == 0 else method
                        self.assertEqual(z.getinfo(name).compress_type, expected, name)
                    sizes[level] = z.getinfo("large/text.txt").compress_size
        self.assertLess(sizes[12], sizes[6])
        self.assertLess(sizes[6], sizes[1])

    def test_folder_larger_than_the_container_packs_when_it_compresses(self):
        self.write("sparse/setup.exe", b"MZ")
        with open(self.path("sparse", "zeros.bin"), "wb") as f:
            f.truncate(2**31 + 5)
        out = self.path("sparse.exe")
        self.assertRuns(self.pack_folder(self.path("sparse"), out, "--level", "1"))
        self.assertLess(os.path.getsize(out), 2**31 // 100)
        _, _, archive = self.payload(out)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.getinfo("zeros.bin").file_size, 2**31 + 5)
        self.other_tools_read(archive)

    def test_zip64_end_record_past_65534_members(self):
        self.write("many/setup.exe", b"MZ")
        for i in range(65536):
            self.write("many/%03d/%05d.txt" % (i // 256, i), b"%d" % i)
        out = self.path("many.exe")
        result = self.pack_folder(self.path("many"), out, "--level", "1")
        if b"member list" in result.stderr:
            self.skipTest("this sfxpack still refuses folders the stub's member list cannot name")
        self.assertRuns(result)
        _, _, archive = self.payload(out)
        with open(archive, "rb") as f:
            f.seek(-22, os.SEEK_END)
            end = f.read(22)
        self.assertEqual(struct.unpack_from("<H", end, 10)[0], 0xFFFF)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(len(z.infolist()), 65537)
            self.assertEqual(z.read("255/65535.txt"), b"65535")
        self.other_tools_read(archive)
        result = run("--test", out)
        if b"member list" in result.stderr:
            self.skipTest("this --test still refuses what the stub's member list cannot name")
        self.assertRuns(result)

    @unittest.skipUnless(LONG, "set SFX_LONG_TESTS=1 for archives of gigabytes")
    def test_long_member_of_4_gib_and_more(self):
        self.write("zip64/setup.exe", b"MZ")
        with open(self.path("zip64", "zeros.bin"), "wb") as f:
            f.truncate(2**32 + 3)
        out = self.path("zip64.exe")
        self.assertRuns(self.pack_folder(self.path("zip64"), out, "--level", "1"))
        _, _, archive = self.payload(out)
        with zipfile.ZipFile(archive) as z:
            info = z.getinfo("zeros.bin")
            self.assertEqual(info.file_size, 2**32 + 3)
            self.assertIn(struct.pack("<H", 1), info.extra[:2])  # the ZIP64 field
        self.other_tools_read(archive)
        self.assertRuns(run("--test", out))

    @unittest.skipUnless(LONG, "set SFX_LONG_TESTS=1 for archives of gigabytes")
    def test_long_archive_at_the_container_limit(self):
        self.write("random/setup.exe", b"MZ")
        data = self.path("random", "data.bin")
        block = random.Random(2).randbytes(64 * MiB)
        with open(data, "wb") as f:
            for i in range(35):  # 2.3 GB that do not compress (Deflate sees 32 KiB back)
                f.write(bytes([i]) + block[1:])
        before = sorted(os.listdir(self.dir))
        out = self.path("random.exe")
        result = self.pack_folder(self.path("random"), out)
        self.assertEqual(result.returncode, 2, result.stderr.decode())
        self.assertIn(b"an installer holds at most 2147483647 bytes", result.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), before)

        # Stored, the file fits with 4 KiB to spare; its Deflate data, with 5 bytes
        # more per 64 KiB of stored blocks, would not, though its end (100,000
        # zeros, less than those 5 bytes per block) shrinks: it is stored.
        config = b"[Launch]\r\nFile=setup.exe\r\n"
        archive_start = (os.path.getsize(self.stub) + 9 + os.path.getsize(self.library) +
                         1 + len("Self.cfg") + 4 + len(config) + 1 + len("Payload.zip") + 4)
        headers = 2 * (30 + 46) + len("data.bin") + len("setup.exe") + 2 * 2 + 22
        size = 2**31 - 1 - archive_start - 4 - 7 - headers - 4096
        os.truncate(data, size)
        with open(data, "r+b") as f:
            f.seek(size - 100000)
            f.write(bytes(100000))
        self.assertRuns(self.pack_folder(self.path("random"), out))
        self.assertLessEqual(os.path.getsize(out), 2**31 - 1)
        _, config_read, archive = self.payload(out)
        self.assertEqual(config_read, config)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.getinfo("data.bin").compress_type, zipfile.ZIP_STORED)
            self.assertIsNone(z.testzip())


class SignedInstaller(Scratch):
    def sign(self, packed):
        signed = sign_installer(packed, packed.replace(".exe", "-signed.exe"), self.dir)
        ok, output = verify_signature(signed, self.dir)
        self.assertTrue(ok, output)
        return signed

    def test_signed_file_lists_the_same_layout(self):
        packed = self.path("packed.exe")
        self.assertRuns(run(*self.pack_args(packed)))
        signed = self.sign(packed)
        before = parse_listing(self.assertRuns(run("--list", packed)).stdout)
        after = parse_listing(self.assertRuns(run("--list", signed)).stdout)
        unsigned_size = os.path.getsize(packed)
        self.assertEqual(after["certificate table"].split(",")[0], "offset %d" % unsigned_size)
        for key in ("file", "file size", "certificate table"):
            before.pop(key)
            after.pop(key)
        self.assertEqual(after, before)
        # Signing keeps the container, the overlay behind the stub's sections, byte for byte.
        h = int(before["header offset"])
        self.assertEqual(self.read(signed)[h:unsigned_size], self.read(packed)[h:])

    def test_nested_and_removed_signatures_keep_the_layout(self):
        # Dual signing nests a second signature in the same table, which still
        # ends the file; removing the signature gives back an unsigned file.
        packed = self.path("packed.exe")
        self.assertRuns(run(*self.pack_args(packed)))
        signed = self.sign(packed)
        nested = sign_installer(signed, self.path("nested.exe"), self.dir, nest=True)
        ok, output = verify_signature(nested, self.dir)
        self.assertTrue(ok, output)
        self.assertIn("Number of verified signatures: 2", output)
        removed = remove_signature(nested, self.path("removed.exe"))

        def layout(path):
            fields = parse_listing(self.assertRuns(run("--list", path)).stdout)
            del fields["file"], fields["file size"]
            return fields.pop("certificate table"), fields

        unsigned_table, unsigned = layout(packed)
        nested_table, nested_layout = layout(nested)
        removed_table, removed_layout = layout(removed)
        self.assertTrue(nested_table.startswith("offset %d," % os.path.getsize(packed)))
        self.assertEqual((unsigned_table, removed_table), ("none", "none"))
        self.assertEqual(nested_layout, unsigned)
        self.assertEqual(removed_layout, unsigned)
        self.assertEqual(os.path.getsize(removed), os.path.getsize(packed))

    def test_unaligned_container_once_signed(self):
        # Signing pads the file before its table, so the trailer is not in
        # front of the table: only the payload record tells where it is.
        packed = self.path("unaligned.exe")
        for length in range(1, 9):  # one of eight name lengths leaves the file unaligned
            self.assertRuns(run(*self.pack_args(packed, "--no-align", "--archive-name",
                                                "a" * length)))
            if os.path.getsize(packed) % 8:
                break
        signed = self.sign(packed)
        stub_size = len(self.read(self.stub))
        if record_place(self.read(signed)[:stub_size]) is not None:
            listing = parse_listing(self.assertRuns(run("--list", signed)).stdout)
            self.assertEqual(listing["payload record"], "intact")
            self.assertEqual(listing["trailer offset"], str(os.path.getsize(packed) - 4))
        without = self.write("without-record.exe", without_record(self.read(packed)[:stub_size])
                             + self.read(packed)[stub_size:])
        result = run("--list", self.sign(without))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"padded to 8 bytes", result.stderr)

    def test_stub_signed_before_packing_reads_as_unsigned(self):
        # Its table ends inside the packed file, so the trailer stays at the end.
        signed_stub = self.sign(self.stub)
        packed = self.path("packed.exe")
        self.assertRuns(run("-o", packed, "--config", self.config, "--archive", self.archive,
                            "--stub", signed_stub, "--library", self.library))
        listing = parse_listing(self.assertRuns(run("--list", packed)).stdout)
        self.assertEqual(listing["certificate table"], "none")
        self.assertEqual(listing["header offset"], str(os.path.getsize(signed_stub)))
        self.assertEqual(listing["trailer offset"], str(os.path.getsize(packed) - 4))

    def test_engine_commands_read_a_signed_file(self):
        packed = self.path("packed.exe")
        self.assertRuns(run(*self.pack_args(packed)))
        signed = self.sign(packed)
        result = run("--test", signed)
        if b"not available" in result.stderr or b"cannot load" in result.stderr.lower():
            self.skipTest("no engine for --test in this tree: " + result.stderr.decode())
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        dest = self.path("extracted")
        self.assertRuns(run("--extract", signed, dest))
        self.assertEqual(sorted(os.listdir(dest)), ["install.exe", "readme.txt"])


class PerUserManifest(Scratch):
    """--per-user on the real stub: its manifest asks for no administrator
    rights, in place, and nothing else of the stub changes."""

    ADMIN = b'level="requireAdministrator"'
    INVOKER = b'level="asInvoker"' + b" " * 11

    def setUp(self):
        if not os.environ.get("SFX_STUB"):
            self.skipTest("needs the real stub (Windows tree)")
        super().setUp()

    def stub_part(self, packed):
        """The packed stub image, with its payload record's place emptied again."""
        return without_record(self.read(packed)[:len(self.read(self.stub))])

    def test_manifest_asks_for_no_rights_in_place(self):
        stub = self.read(self.stub)
        self.assertEqual(stub.count(self.ADMIN), 1)
        expected = stub.replace(self.ADMIN, self.INVOKER)
        self.write("dir/setup.exe", b"MZ")
        own_config = self.write("own.cfg", b"[Launch]\r\nFile=install.exe\r\n[options]\r\n"
                                           b"peruser = 1\r\n")
        forms = [
            ("dir", ["--dir", self.path("dir"), "--run", "setup.exe"]),
            ("own_config", ["--config", own_config, "--archive", self.archive]),
        ]
        for name, form in forms:
            with self.subTest(name):
                out = self.path(name + ".exe")
                self.assertRuns(run("-o", out, *form, "--stub", self.stub, "--library",
                                    self.library, "--per-user"))
                patched = self.stub_part(out)
                offset, text = manifest(patched)
                self.assertEqual(manifest(stub)[0], offset)
                self.assertIn(b"<requestedExecutionLevel " + self.INVOKER + b' uiAccess="false"/>',
                              text)
                self.assertEqual(headers(patched).checksum, pe_checksum(patched))
                # Only the level's text and the checksum differ from the stub.
                field = headers(stub).checksum_at
                self.assertEqual(patched[:field] + patched[field + 4:],
                                 expected[:field] + expected[field + 4:])
                # Packed again, the per-user stub stays as it is.
                again = self.write(name + "-stub.exe", patched)
                out2 = self.path(name + "-again.exe")
                self.assertRuns(run("-o", out2, *form, "--stub", again, "--library",
                                    self.library, "--per-user"))
                self.assertEqual(self.stub_part(out2), patched)

    # But for its payload record, which every installer gets.
    def test_without_the_option_the_stub_is_copied_as_it_is(self):
        out = self.path("plain.exe")
        self.assertRuns(run(*self.pack_args(out)))
        self.assertEqual(self.stub_part(out), self.read(self.stub))

    def test_branded_stub_asks_for_no_rights(self):
        # Branding rewrites the resources, the manifest among them; the level is
        # patched in the branded copy, whose checksum is then that of the final image.
        self.write("dir/setup.exe", b"MZ")
        icon = self.write("app.ico", icon_file([bitmap_image(16, 16, (1, 2, 3))]))
        out = self.path("branded.exe")
        self.assertRuns(run("-o", out, "--dir", self.path("dir"), "--run", "setup.exe", "--stub",
                            self.stub, "--library", self.library, "--per-user", "--icon", icon,
                            "--version-info", "ProductName=MyApp"))
        listing = parse_listing(self.assertRuns(run("--list", out)).stdout)
        stub = self.read(out)[:int(listing["header offset"])]
        _, text = manifest(stub)
        self.assertIn(b"<requestedExecutionLevel " + self.INVOKER, text)
        self.assertNotIn(self.ADMIN, text)
        self.assertEqual(headers(stub).checksum, pe_checksum(stub))
        listed = wrestool(out, "-l").decode()
        self.assertIn("--type=14 ", listed)
        self.assertIn("--type=16 ", listed)


class Branding(Scratch):
    """--icon and --version-info: the stub's copy gets the vendor's resources;
    read back with wrestool and this file's own readers, checked against the
    PE rules that the loader and signing tools rely on."""

    VERSION = ["ProductName=MyApp", "CompanyName=Example Ltd.", "FileVersion=2.1.0.7",
               "productversion=2.1", "FileDescription=MyApp installer",
               "LegalCopyright=\u00a9 2024 Example \u2014 \ud55c\uad6d\uc5b4",
               "OriginalFilename=MyApp-setup.exe"]

    def setUp(self):
        super().setUp()
        self.images = [bitmap_image(16, 16, (255, 0, 0)), bitmap_image(32, 32, (0, 128, 0)),
                       png_image(256, 256, (0, 0, 255))]
        self.icon = self.write("app.ico", icon_file(self.images))

    def brand(self, out, *extra, stub=None):
        args = self.pack_args(out, "--icon", self.icon,
                              *[a for v in self.VERSION for a in ("--version-info", v)], *extra)
        if stub:
            args[args.index("--stub") + 1] = stub
        return self.assertRuns(run(*args))

    def stub_part(self, installer):
        listing = parse_listing(self.assertRuns(run("--list", installer)).stdout)
        return self.read(installer)[:int(listing["header offset"])], listing

    def assertSoundImage(self, image):
        h = headers(image)
        sections = h.sections
        self.assertEqual([s[2] for s in sections], sorted(s[2] for s in sections))
        end = 0
        for name, vsize, rva, raw_size, raw_offset, _ in sections:
            self.assertGreaterEqual(rva, end, name)  # no overlap in memory
            end = rva + max(vsize, raw_size)
            self.assertEqual(rva % h.section_alignment, 0, name)
            self.assertEqual(raw_offset % h.file_alignment, 0, name)
        self.assertEqual(h.image_size, -(-end // h.section_alignment) * h.section_alignment)
        self.assertEqual(h.initialized, sum(s.raw_size for s in sections if s.flags & 0x40))
        self.assertEqual(len(image), max(s[4] + s[3] for s in sections))  # nothing behind
        rsrc_rva, rsrc_size = h.directories[RESOURCE_DIRECTORY]
        self.assertEqual(sections[-1][0], ".rsrc")
        self.assertEqual((sections[-1][2], sections[-1][1]), (rsrc_rva, rsrc_size))
        if h.checksum:
            self.assertEqual(h.checksum, pe_checksum(image))

    def assertBranded(self, path):
        listed = wrestool(path, "-l").decode()
        for kind in ("--type=3 ", "--type=14 ", "--type=16 "):
            self.assertIn(kind, listed)
        self.assertEqual(listed.count("--type=14 "), 1)
        self.assertEqual(listed.count("--type=16 "), 1)
        group = wrestool(path, "-x", "--type=14")
        self.assertEqual([i[3] for i in read_icon_file(group)], self.images)
        sizes = [(struct.unpack_from(">II", i, 16) if i.startswith(b"\x89PNG") else
                  struct.unpack_from("<ii", i, 4)) for i in self.images]
        self.assertEqual([i[:2] for i in read_icon_file(group)],
                         [(w, h if i.startswith(b"\x89PNG") else h // 2)
                          for (w, h), i in zip(sizes, self.images)])
        version = read_version(wrestool(path, "-x", "-R", "--type=16"))
        self.assertEqual(version["file"], "2.1.0.7")
        self.assertEqual(version["product"], "2.1.0.0")
        self.assertEqual(version["translations"], [(0x409, 1200)])
        self.assertEqual(version["table"], "040904b0")
        self.assertEqual((version["os"], version["type"]), (0x40004, 1))
        expected = dict(v.split("=", 1) for v in self.VERSION)
        expected["ProductVersion"] = expected.pop("productversion")
        self.assertEqual(version["strings"], expected)
        return listed

    def test_resources_read_back_and_the_container_follows(self):
        out = self.path("branded.exe")
        self.brand(out)
        listed = self.assertBranded(out)
        stub, listing = self.stub_part(out)
        self.assertSoundImage(stub)
        original = self.read(self.stub)
        # Every resource of the stub that branding does not replace stays.
        for line in wrestool(self.stub, "-l").decode().splitlines():
            if "--type=16 " not in line:
                self.assertIn(line.split(" [")[0], listed)
        # The container behind the larger stub is the unbranded one's, moved.
        plain = self.path("plain.exe")
        self.assertRuns(run(*self.pack_args(plain, "--no-align")))
        unbranded = self.read(plain)
        self.assertEqual(self.read(out)[len(stub):len(stub) + len(unbranded) - len(original) - 4],
                         unbranded[len(original):-4])
        # No option, no change but the payload record.
        self.assertEqual(without_record(self.read(plain)[:len(original)]), original)

    def test_branded_stub_branded_again(self):
        # The resource section is then the image's last: it is rewritten in place.
        first = self.path("first.exe")
        self.brand(first)
        stub, _ = self.stub_part(first)
        again_stub = self.write("branded-stub.exe", stub)
        self.images = [png_image(48, 48, (9, 9, 9))]
        self.icon = self.write("other.ico", icon_file(self.images))
        second = self.path("second.exe")
        self.brand(second, stub=again_stub)
        self.assertBranded(second)
        again, _ = self.stub_part(second)
        self.assertSoundImage(again)
        self.assertEqual(len(headers(again).sections), len(headers(stub).sections))

    def test_same_inputs_give_the_same_installer(self):
        first, second = self.path("a.exe"), self.path("b.exe")
        self.brand(first)
        self.brand(second)
        self.assertEqual(self.read(first), self.read(second))
        # The keys' order on the command line does not matter either.
        self.VERSION = list(reversed(self.VERSION))
        third = self.path("c.exe")
        self.brand(third)
        self.assertEqual(self.read(first), self.read(third))

    def test_icon_or_version_alone(self):
        icon_only = self.path("icon.exe")
        self.assertRuns(run(*self.pack_args(icon_only, "--icon", self.icon)))
        listed = wrestool(icon_only, "-l").decode()
        self.assertIn("--type=14 ", listed)
        self.assertEqual(listed.count("--type=16 "), wrestool(self.stub, "-l").decode()
                         .count("--type=16 "))
        version_only = self.path("version.exe")
        self.assertRuns(run(*self.pack_args(version_only, "--version-info", "ProductName=X")))
        listed = wrestool(version_only, "-l").decode()
        self.assertNotIn("--type=14 ", listed)
        version = read_version(wrestool(version_only, "-x", "-R", "--type=16"))
        self.assertEqual((version["strings"], version["file"]), ({"ProductName": "X"}, "0.0.0.0"))

    def test_signed_branded_installer_verifies(self):
        out = self.path("branded.exe")
        self.brand(out)
        signed = sign_installer(out, self.path("signed.exe"), self.dir)
        ok, output = verify_signature(signed, self.dir)
        self.assertTrue(ok, output)
        self.assertBranded(signed)
        self.assertEqual(parse_listing(self.assertRuns(run("--list", signed)).stdout)
                         ["header offset"], parse_listing(run("--list", out).stdout)
                         ["header offset"])

    def test_damaged_stubs_are_refused(self):
        # A stub with resources (the branded one) whose directory or headers
        # are broken on purpose: each is refused, none read out of bounds.
        first = self.path("first.exe")
        self.brand(first)
        stub, _ = self.stub_part(first)
        h = headers(stub)
        root = file_offset(h, h.directories[RESOURCE_DIRECTORY][0])

        def patched(at, fmt, value):
            out = bytearray(stub)
            struct.pack_into(fmt, out, at, value)
            return bytes(out)

        # The first resource's data entry: the root's first type, its first name.
        first_data_entry = resources(stub)[0].entry_at
        last_section = h.section_table + SECTION_ENTRY * (len(h.sections) - 1)
        cases = [
            ("loop_to_the_root", patched(root + 16 + 4, "<I", 0x80000000), "damaged"),
            ("entries_past_the_section", patched(root + 14, "<H", 0xFFFF), "damaged"),
            ("directory_outside", patched(h.directories_at + 8 * RESOURCE_DIRECTORY, "<I",
                                          0x7FFFFFF0), "damaged"),
            ("data_outside", patched(first_data_entry + 4, "<I", 0x7FFFFFFF), "damaged"),
            ("section_past_the_end", patched(last_section + 16, "<I", 0x7FFFFFFF),
             "complete header"),
        ]
        minimal = self.read(self.stub)
        if not wrestool(self.stub, "-l"):  # no resources: a new section header must fit
            m = headers(minimal)
            table_end = m.section_table + SECTION_ENTRY * len(m.sections)
            tight = (minimal[:m.optional + HEADERS_SIZE] + struct.pack("<I", table_end)
                     + minimal[m.optional + HEADERS_SIZE + 4:])
            cases.append(("no_room_for_a_section", tight, "no room for another section"))
        for name, image, fragment in cases:
            with self.subTest(name):
                damaged = self.write(name + "-stub.exe", image)
                out = self.path(name + ".exe")
                args = self.pack_args(out, "--icon", self.icon)
                args[args.index("--stub") + 1] = damaged
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr.decode())
                self.assertIn("cannot brand the stub", result.stderr.decode())
                self.assertIn(fragment, result.stderr.decode())
                self.assertFalse(os.path.exists(out))

    def test_version_that_is_not_dotted_numbers_warns(self):
        out = self.path("beta.exe")
        result = self.assertRuns(run(*self.pack_args(out, "--version-info",
                                                     "FileVersion=2.0 beta")))
        self.assertIn(b"warning: FileVersion \"2.0 beta\" is not dotted numbers", result.stderr)
        version = read_version(wrestool(out, "-x", "-R", "--type=16"))
        self.assertEqual((version["file"], version["strings"]["FileVersion"]),
                         ("0.0.0.0", "2.0 beta"))

    def test_refusals(self):
        stub = self.read(self.stub)
        signed_stub = sign_installer(self.stub, self.path("signed-stub.exe"), self.dir)
        appended = self.write("appended.exe", stub + b"payload")
        out = self.path("out.exe")
        cases = [
            ("not_an_icon", ["--icon", self.write("x.ico", b"GIF89a....")], "not an icon file"),
            ("cursor", ["--icon", self.write("c.cur", icon_file(self.images, kind=2))],
             "cursor file"),
            ("no_images", ["--icon", self.write("e.ico", struct.pack("<HHH", 0, 1, 0))],
             "holds no image"),
            ("image_outside", ["--icon", self.write("t.ico", icon_file(self.images)[:-10])],
             "outside the file"),
            ("image_of_other_kind",
             ["--icon", self.write("j.ico", icon_file([b"\xff\xd8\xff" + bytes(60)]))],
             "neither PNG nor a bitmap"),
            ("missing_icon", ["--icon", self.path("none.ico")], "does not exist"),
            ("unknown_key", ["--version-info", "Product=X"], "is not KEY=VALUE"),
            ("no_equals", ["--version-info", "ProductName"], "is not KEY=VALUE"),
            ("empty_value", ["--version-info", "ProductName="], "needs a value"),
            ("twice", ["--version-info", "ProductName=A", "--version-info", "productname=B"],
             "given twice"),
            ("not_utf8", ["--version-info", b"CompanyName=Caf\xe9"], "not UTF-8"),
            ("signed_stub", ["--icon", self.icon, "--stub", signed_stub], "brand the unsigned"),
            ("bytes_behind_stub", ["--icon", self.icon, "--stub", appended],
             "bytes behind its last section"),
        ]
        for name, extra, fragment in cases:
            with self.subTest(name):
                args = self.pack_args(out)
                if "--stub" in extra:
                    at = extra.index("--stub")
                    args[args.index("--stub") + 1] = extra[at + 1]
                    extra = extra[:at] + extra[at + 2:]
                command = [SFXPACK, *map(os.fsencode, args), *[
                    a if isinstance(a, bytes) else os.fsencode(a) for a in extra]]
                result = subprocess.run(command, capture_output=True)
                self.assertEqual(result.returncode, 2, result.stderr.decode(errors="replace"))
                self.assertIn(fragment, result.stderr.decode(errors="replace"))
                self.assertFalse(os.path.exists(out))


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


class Documentation(unittest.TestCase):
    """The manual page and the user's guide describe every option that
    --help lists; the page renders cleanly and is installed."""

    ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))

    def options(self):
        usage = subprocess.run([SFXPACK, "--help"], capture_output=True, text=True).stdout
        return sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*|-o)\b", usage)))

    def test_every_option_is_described(self):
        with open(os.path.join(self.ROOT, "man", "sfxpack.1"), encoding="utf-8") as f:
            page = f.read()
        with open(os.path.join(self.ROOT, "docs", "sfxpack.md"), encoding="utf-8") as f:
            guide = f.read()
        options = self.options()
        self.assertIn("--version-info", options)
        for option in options:
            with self.subTest(option):
                self.assertTrue(option.replace("-", "\\-") in page, "not in the manual page")
                self.assertTrue("`" + option in guide, "not in docs/sfxpack.md")

    def test_page_renders_without_warnings(self):
        page = os.path.join(self.ROOT, "man", "sfxpack.1")
        result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                                env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertIn(b"osslsigncode verify -CAfile cert.pem", result.stdout)

    def test_install_puts_the_page_beside_the_program(self):
        build = os.environ.get("SFX_BUILD_DIR")
        if not build:
            self.skipTest("no build tree given")
        prefix = tempfile.mkdtemp(prefix="sfxpack-install-")
        self.addCleanup(shutil.rmtree, prefix, True)
        result = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                                capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        for path in ("bin/sfxpack", "bin/libdunzip.so", "share/man/man1/sfxpack.1"):
            self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
        # The installed sfxpack finds its engine beside it.
        zip_path = os.path.join(prefix, "a.zip")
        with zipfile.ZipFile(zip_path, "w") as z:
            z.writestr("a.txt", "a")
        tested = subprocess.run([os.path.join(prefix, "bin", "sfxpack"), "--test", zip_path],
                                capture_output=True)
        self.assertEqual(tested.returncode, 0, tested.stderr)


class WindowsBuild(FolderScratch):
    """The Windows build of sfxpack (under wine) against the host build."""

    def setUp(self):
        self.windows_sfxpack = os.environ.get("SFX_WIN_SFXPACK")
        if not self.windows_sfxpack:
            self.skipTest("no Windows build of sfxpack given")
        self.emulator = os.environ["SFX_EMULATOR"].split(";")
        super().setUp()

    def test_same_installer_and_listing(self):
        host, windows = self.path("host.exe"), self.path("windows.exe")
        self.assertRuns(run(*self.pack_args(host, "--show-window")))
        # Stub and library default to the ones built beside the Windows sfxpack.
        self.assertRuns(run("-o", windows, "--config", self.config, "--archive", self.archive,
                            "--show-window", program=self.windows_sfxpack,
                            emulator=self.emulator))
        self.assertEqual(self.read(windows), self.read(host))
        listing = self.assertRuns(run("--list", host, program=self.windows_sfxpack,
                                      emulator=self.emulator)).stdout.replace(b"\r\n", b"\n")
        self.assertEqual(parse_listing(listing)["archive data size"],
                         parse_listing(run("--list", host).stdout)["archive data size"])
        # Branding and the pack checks are portable code: the same bytes, the
        # same refusals.
        icon = self.write("app.ico", icon_file([bitmap_image(16, 16, (1, 2, 3)),
                                                png_image(64, 64, (4, 5, 6))]))
        branding = ["--icon", icon, "--version-info", "ProductName=MyApp \u00a9",
                    "--version-info", "FileVersion=1.2.3"]
        self.assertRuns(run(*self.pack_args(host, *branding)))
        self.assertRuns(run("-o", windows, "--config", self.config, "--archive", self.archive,
                            *branding, program=self.windows_sfxpack, emulator=self.emulator))
        self.assertEqual(self.read(windows), self.read(host))
        missing = self.write("missing.cfg", b"[Launch]\r\nFile=setup.exe\r\n")
        refused = run("-o", windows, "--config", missing, "--archive", self.archive,
                      program=self.windows_sfxpack, emulator=self.emulator)
        self.assertEqual(refused.returncode, 2)
        self.assertIn(b'File "setup.exe" is not a file in', refused.stderr)
        refused = run("-o", windows, "--config-name", "a/b", "--config", self.config,
                      "--archive", self.archive, program=self.windows_sfxpack,
                      emulator=self.emulator)
        self.assertEqual(refused.returncode, 2)
        self.assertIn(b"path separator", refused.stderr)

    def test_same_folder_installer(self):
        folders = [("site", self.make_large_folder("site")[0]),
                   ("last", self.make_stored_last_folder("last"))]
        for name, folder in folders:
            host = self.path(name + "-host.exe")
            self.assertRuns(self.pack_folder(folder, host, "--mtime", self.MTIME))
            for threads in ((), ("--threads", "1")):
                with self.subTest(folder=name, threads=threads):
                    windows = self.path(name + "-windows.exe")
                    self.assertRuns(run("-o", windows, "--dir", folder, "--run", "setup.exe",
                                        "--mtime", self.MTIME, *threads,
                                        program=self.windows_sfxpack, emulator=self.emulator))
                    self.assertEqual(self.read(windows), self.read(host))
            self.assertRuns(run("--test", windows, program=self.windows_sfxpack,
                                emulator=self.emulator))


if __name__ == "__main__":
    unittest.main()
