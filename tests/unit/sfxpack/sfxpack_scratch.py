"""What the tests of sfxpack's command line share: sfxpack run as a user
runs it, the container's bytes built independently of it, and a scratch
folder per test with a stub, a library, a configuration and a ZIP.

Environment: SFXPACK (the program under test); SFX_STUB and SFX_DUNZIP (a real
stub and engine library, optional: without them a minimal PE program and a
minimal PE DLL stand in); SFX_TEST_OUTPUT (a scratch folder, optional);
SFX_LONG_TESTS=1 adds the cases that write gigabytes. Importing this module
puts the container fixtures (tests/fixtures/container) on the path."""

import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "fixtures", "container"))
from minimal_pe import minimal_pe  # noqa: E402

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
