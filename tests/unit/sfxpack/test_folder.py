"""Packing a folder (--dir): the same bytes from the same folder whatever
the threads and times, the archive's members, the configuration entry that
sfxpack writes, and the archive as the engine and other tools read it."""

import os
import pty
import random
import shutil
import struct
import subprocess
import unittest
import zipfile

from sfxpack_scratch import CPUS, LONG, MiB, SFXPACK, FolderScratch, run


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


if __name__ == "__main__":
    unittest.main()
