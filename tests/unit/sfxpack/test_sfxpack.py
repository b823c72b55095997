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
from minimal_pe import AMD64, I386, machine_of, minimal_pe, with_characteristics  # noqa: E402
from minimal_pe import DLL, with_machine  # noqa: E402
from signing import remove_signature, sign_installer, verify_signature  # noqa: E402

SFXPACK = os.environ.get("SFXPACK", "sfxpack")
CONFIG_TEXT = b"[Launch]\r\nFile=install.exe\r\n"
LONG = os.environ.get("SFX_LONG_TESTS") == "1"
CPUS = len(os.sched_getaffinity(0))
MiB = 1 << 20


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
    """The bytes the format prescribes, built here independently of sfxpack."""
    out = bytearray(stub)
    out += struct.pack("<iBi", 1, flag, len(library)) + library
    out += bytes([len(config_name)]) + config_name + struct.pack("<i", len(config)) + config
    out += bytes([len(archive_name)]) + archive_name + struct.pack("<i", len(archive)) + archive
    if align:
        out += bytes(-(len(out) + 4) % 8)
    out += struct.pack("<i", len(stub))
    return bytes(out)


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
        pe = struct.unpack_from("<I", stub, 0x3C)[0]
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
             stub[:0x3C] + struct.pack("<I", len(stub) + 8) + stub[0x40:], library,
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
        """make_folder's files and files of several 1 MiB pieces, whose pieces end in
        each kind of Deflate block, and files that do not compress. Answers the
        folder and {name: how the member must be stored}."""
        folder = self.make_folder(root)
        rng = random.Random(16)
        text = "".join("line %d: %.12f\r\n" % (i, rng.random()) for i in range(160000)).encode()
        files = {
            "large/text.txt": (text, zipfile.ZIP_DEFLATED),  # 4 pieces, Huffman blocks
            "large/random.bin": (rng.randbytes(5 * MiB // 2 + 7), zipfile.ZIP_STORED),
            # A piece of stored blocks between others, in a member that compresses.
            "large/mixed.bin": (rng.randbytes(MiB) + text[:MiB] + rng.randbytes(300000),
                                zipfile.ZIP_DEFLATED),
            "large/zeros.bin": (bytes(3 * MiB), zipfile.ZIP_DEFLATED),
            "large/two-pieces.bin": ((b"0123456789abcdef" * (MiB // 8)), zipfile.ZIP_DEFLATED),
            "large/small-random.bin": (rng.randbytes(1000), zipfile.ZIP_STORED),
            "large/empty.txt": (b"", zipfile.ZIP_STORED),
        }
        for name, (data, _) in files.items():
            self.write(root + "/" + name, data)
        return folder, {name: method for name, (_, method) in files.items()}

    def make_stored_last_folder(self, root):
        """A large file that Deflate does not shrink as the last member: written as
        Deflate first, then stored over it, so the output is cut back behind the
        shorter central directory."""
        self.write(root + "/setup.exe", b"MZ")
        self.write(root + "/zz-random.bin", random.Random(6).randbytes(6 * MiB))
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

    def test_configuration_entry(self):
        folder = self.make_folder("site")
        cases = [
            ("run_only", ["--run", "setup.exe"], b"[Launch]\r\nFile=setup.exe\r\n"),
            ("run_in_subfolder", ["--run", "data/a.txt"], b"[Launch]\r\nFile=data\\a.txt\r\n"),
            ("backslash_run", ["--run", "data\\a.txt"], b"[Launch]\r\nFile=data\\a.txt\r\n"),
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
        ]
        for name, options, expected in cases:
            with self.subTest(name):
                out = self.path(name + ".exe")
                args = ["-o", out, "--dir", folder, "--stub", self.stub, "--library",
                        self.library] + options
                self.assertRuns(run(*args))
                _, config, _ = self.payload(out)
                self.assertEqual(config, expected)

    def test_member_list_limit_of_the_stub(self):
        # The stub lists the members as "name" "name" ... in 8191 bytes at most:
        # setup.exe takes 12 with its blank, twenty names of 406 bytes 409 each.
        for extra, code in ((0, 0), (1, 2)):
            with self.subTest(list_length=8191 + extra):
                root = "limit%d" % extra
                self.write(root + "/setup.exe", b"MZ")
                for i in range(20):
                    tail = "x" * (203 + (extra if i == 0 else 0))
                    self.write("%s/%s/%02d%s" % (root, "s" * 200, i, tail), b"")
                result = self.pack_folder(self.path(root), self.path(root + ".exe"))
                self.assertEqual(result.returncode, code, result.stderr.decode())
                if code:
                    self.assertIn(b"member list of 8192 bytes", result.stderr)
                    self.assertFalse(os.path.exists(self.path(root + ".exe")))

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
        quiet = self.assertRuns(self.pack_folder(folder, out))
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
        # more per 64 KiB of stored blocks, would not: it is stored.
        config = b"[Launch]\r\nFile=setup.exe\r\n"
        archive_start = (os.path.getsize(self.stub) + 9 + os.path.getsize(self.library) +
                         1 + len("Self.cfg") + 4 + len(config) + 1 + len("Payload.zip") + 4)
        headers = 2 * (30 + 46) + len("data.bin") + len("setup.exe") + 2 * 2 + 22
        size = 2**31 - 1 - archive_start - 4 - 7 - headers - 4096
        os.truncate(data, size)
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

    def test_unaligned_container_is_not_found_once_signed(self):
        packed = self.path("unaligned.exe")
        for length in range(1, 9):  # one of eight name lengths leaves the file unaligned
            self.assertRuns(run(*self.pack_args(packed, "--no-align", "--archive-name",
                                                "a" * length)))
            if os.path.getsize(packed) % 8:
                break
        signed = self.sign(packed)
        result = run("--list", signed)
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
