"""sfxpack --test and --extract with the native engine library, on installers
that sfxpack itself builds, on plain ZIP files and on broken ones.

Usage: test_engine_commands.py SFXPACK ENGINE_LIBRARY
"""
import os
import pty
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "fixtures" / "container"))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "fixtures" / "hostile"))
from minimal_pe import minimal_pe  # noqa: E402  sfxpack packs only a PE program and DLL
import make_hostile  # noqa: E402

SFXPACK = LIBRARY = None

FAULT, USAGE = 1, 2


def run(*args, tmpdir=None):
    env = dict(os.environ)
    if tmpdir:
        env["TMPDIR"] = str(tmpdir)
    return subprocess.run([SFXPACK, *map(str, args), "--library", LIBRARY],
                          capture_output=True, text=True, env=env, timeout=120)


def tree(folder):
    """Relative path -> file bytes (None for folders)."""
    folder = Path(folder)
    return {p.relative_to(folder).as_posix(): (None if p.is_dir() else p.read_bytes())
            for p in sorted(folder.rglob("*"))}


class EngineCommandsTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = Path(self._tmp.name)
        self.src = self.tmp / "src"
        (self.src / "sub" / "deeper").mkdir(parents=True)
        (self.src / "setup.exe").write_bytes(b"MZ program")
        (self.src / "sub" / "big.bin").write_bytes(os.urandom(3 << 20))
        (self.src / "sub" / "deeper" / "note.txt").write_text("x" * 1000)
        (self.tmp / "stub.exe").write_bytes(minimal_pe())
        (self.tmp / "Dunzip32.dll").write_bytes(minimal_pe(dll=True))
        self.temp_root = self.tmp / "systemp"
        self.temp_root.mkdir()

    def tearDown(self):
        self._tmp.cleanup()

    def pack(self, name="inst.exe", src=None):
        out = self.tmp / name
        r = subprocess.run([SFXPACK, "-o", out, "--dir", src or self.src, "--run", "setup.exe",
                            "--stub", self.tmp / "stub.exe", "--library",
                            self.tmp / "Dunzip32.dll"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out

    def archive_span(self, installer):
        """(offset, size) of the archive entry's data, as --list reports it."""
        r = subprocess.run([SFXPACK, "--list", installer], capture_output=True, text=True)
        fields = dict(line.split(": ", 1) for line in r.stdout.splitlines())
        return int(fields["archive data offset"]), int(fields["archive data size"])

    def with_bytes_before_trailer(self, installer, extra):
        """The installer with `extra` between the archive's data and the trailer,
        which the container ignores."""
        data = installer.read_bytes()
        patched = self.tmp / ("padded-" + installer.name)
        patched.write_bytes(data[:-4] + extra + data[-4:])
        return patched

    def check(self, target, expected_tree=None, code=0, message=None):
        """--test and --extract on `target`: both answer `code`; on success the
        extracted tree equals `expected_tree`; --test writes nothing anywhere."""
        tested = run("--test", target, tmpdir=self.temp_root)
        self.assertEqual(tested.returncode, code, tested.stdout + tested.stderr)
        self.assertEqual(tree(self.temp_root), {}, "--test left files in the temp folder")
        out = self.tmp / ("out-" + Path(target).name)
        extracted = run("--extract", target, out, tmpdir=self.temp_root)
        self.assertEqual(extracted.returncode, code, extracted.stdout + extracted.stderr)
        self.assertEqual(tree(self.temp_root), {}, "--extract left files in the temp folder")
        if message:
            self.assertIn(message, tested.stderr)
            self.assertIn(message, extracted.stderr)
        if code == 0:
            self.assertEqual(tree(out), expected_tree if expected_tree is not None
                             else tree(self.src))
        return out

    # --- archives that extract ----------------------------------------------

    def test_installer_is_read_in_place(self):
        installer = self.pack()
        self.check(installer)

    def test_plain_zip(self):
        plain = self.tmp / "plain.zip"
        with zipfile.ZipFile(plain, "w", zipfile.ZIP_DEFLATED) as z:
            for p in sorted(self.src.rglob("*")):
                z.write(p, p.relative_to(self.src).as_posix())
        self.check(plain)

    def test_end_record_behind_the_archive_is_not_read(self):
        # An empty archive's end record between the archive and the trailer:
        # read in place, the installer would look empty. The stub reads only
        # the archive entry, and so must --test.
        installer = self.pack()
        fake_end = b"PK\x05\x06" + b"\0" * 18
        self.check(self.with_bytes_before_trailer(installer, b"junk" * 30 + fake_end))

    def test_empty_folder_gives_an_empty_archive(self):
        empty = self.tmp / "empty"
        empty.mkdir()
        (empty / "setup.exe").write_bytes(b"")
        self.check(self.pack("one.exe", empty), {"setup.exe": b""})

    # --- faults --------------------------------------------------------------

    def test_archive_faults_answer_1(self):
        installer = self.pack()
        offset, size = self.archive_span(installer)
        data = bytearray(installer.read_bytes())
        corrupt = bytearray(data)
        big = corrupt.find(b"sub/big.bin", offset) + 200  # inside the member's data
        corrupt[big] ^= 0xFF
        cut = data[:offset + size // 2] + data[-4:]
        cases = {
            "crc_mismatch": bytes(corrupt),
            "cut_short": bytes(cut),
            "not_a_zip": b"MZ" + os.urandom(5000),
        }
        for name, content in cases.items():
            with self.subTest(name):
                target = self.tmp / (name + ".exe")
                target.write_bytes(content)
                out = self.check(target, code=FAULT)
                self.assertFalse((out / "sub" / "big.bin").exists(), "a failed member was left")

    def test_member_name_in_a_fault_shows_as_it_is(self):
        # "setup" U+202E "exe.txt" would show as a name that ends in ".exe";
        # the message escapes the override as it escapes control characters.
        name = "setup\u202eexe.txt"
        archive = self.tmp / "bidi.zip"
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            z.writestr(name, b"x" * 100)
        data = bytearray(archive.read_bytes())
        data[data.find(b"x" * 100) + 50] ^= 0xFF  # the member's data no longer fits its CRC
        archive.write_bytes(data)
        tested = run("--test", archive)
        self.assertEqual(tested.returncode, FAULT, tested.stderr)
        self.assertIn('member "setup\\u202Eexe.txt"', tested.stderr)
        self.assertNotIn("\u202e", tested.stderr)

    def test_test_says_what_extract_does(self):
        # --test runs the extraction's plan and reads what it reads: the same
        # refusal in the same words, or the same members.
        payload = make_hostile.PAYLOAD
        one_name = "a file and a folder of one name"
        # (hostile case, exit code, what both say)
        cases = [
            ("file_and_folder_of_one_name", FAULT, one_name),
            ("through_a_link_member", FAULT, one_name),
            ("through_a_nested_link_member", FAULT, one_name),
            ("zip64_field_lacking_a_value", FAULT, 'member "z.txt": the central directory\'s '
             "ZIP64 extra field lacks the compressed size"),
            ("descriptor_flag_without_a_descriptor", FAULT, 'member "d.txt": its data-descriptor '
             "flag (bit 3) is set, but no data descriptor follows its data"),
            ("control_comment_length_past_the_end", 0, None),
        ]
        by_name = {case.name: case for case in make_hostile.cases()}
        for name, code, words in cases:
            with self.subTest(name):
                target = self.tmp / (name + ".zip")
                target.write_bytes(make_hostile.build_case(by_name[name]))
                self.check(target, {"sub": None, "sub/inner.txt": payload, "top.txt": payload},
                           code=code, message=words)

    def test_names_beyond_the_stubs_member_list(self):
        # 40 names of 243 bytes make a list longer than the stub's buffer; the stub then
        # selects every member by the engine's spec, so nothing warns or fails here.
        names = [("n%02d" % i) + "x" * 240 for i in range(40)]
        archive = self.tmp / "many.zip"
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("setup.exe", b"MZ program")  # the configuration's program
            for n in names:
                z.writestr(n, n)
        config = self.tmp / "Self.cfg"
        config.write_text("[Launch]\nFile=setup.exe\n")
        installer = self.tmp / "many.exe"
        r = subprocess.run([SFXPACK, "-o", installer, "--config", config, "--archive", archive,
                            "--stub", self.tmp / "stub.exe", "--library",
                            self.tmp / "Dunzip32.dll"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        tested = run("--test", installer)
        self.assertEqual(tested.returncode, 0, tested.stderr)
        self.assertIn("41 members tested", tested.stdout)  # the names and setup.exe
        extracted = run("--extract", installer, self.tmp / "out-many")
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        self.assertEqual(extracted.stderr, "")
        self.assertEqual(sorted(os.listdir(self.tmp / "out-many")), sorted(names + ["setup.exe"]))

    def test_usage_faults_answer_2(self):
        installer = self.pack()
        blocker = self.tmp / "a-file"
        blocker.write_text("")
        cases = [
            ("missing_file", ["--test", self.tmp / "none.exe"]),
            ("destination_is_a_file", ["--extract", installer, blocker]),
        ]
        for name, args in cases:
            with self.subTest(name):
                r = run(*args)
                self.assertEqual(r.returncode, USAGE, r.stderr)
        r = subprocess.run([SFXPACK, "--test", installer, "--library", self.tmp / "none.so"],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, USAGE, r.stderr)
        self.assertIn("cannot load the unzip library", r.stderr)

    # --- the progress line ---------------------------------------------------

    def test_progress_line_only_on_a_terminal(self):
        installer = self.pack()
        quiet = run("--test", installer)
        self.assertEqual(quiet.stderr, "")
        self.assertIn("members tested, no fault", quiet.stdout)

        pid, fd = pty.fork()
        if pid == 0:
            os.execv(SFXPACK, [SFXPACK, "--test", str(installer), "--library", LIBRARY])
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
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        text = seen.decode(errors="replace")
        self.assertIn("\r100% ", text)
        self.assertIn("sub/big.bin", text)


if __name__ == "__main__":
    SFXPACK, LIBRARY = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
