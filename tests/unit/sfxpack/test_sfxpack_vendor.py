"""sfxpack as a vendor installs and calls it: the stub and library that it
finds by itself (--target) in an installation laid out as the Debian package
and the Windows zip lay it out, relative to sfxpack wherever it was copied;
the Windows build given text and file names in any language.

Environment as for the other tests here (sfxpack_scratch.py: SFXPACK,
SFX_TEST_OUTPUT; in a Windows tree SFX_WIN_SFXPACK and SFX_EMULATOR, the
Windows build and wine)."""

import os
import random
import shutil
import signal
import subprocess
import sys
import time
import unittest
import zipfile

from sfxpack_scratch import FolderScratch, Scratch, parse_listing, run
from minimal_pe import AMD64, I386, minimal_pe  # noqa: E402
from pe_image import bitmap_image, icon_file  # noqa: E402
from signing import sign_installer  # noqa: E402

SFXPACK = os.environ.get("SFXPACK", "sfxpack")
# Where an installation keeps each target's stub and library, relative to
# the folder of sfxpack: the Debian package's and the Windows zip's layout.
DEB_LAYOUT = os.path.join("..", "lib", "selfextract")
ZIP_LAYOUT = ""
WINDOWS_SFXPACK = os.environ.get("SFX_WIN_SFXPACK")
EMULATOR = os.environ.get("SFX_EMULATOR", "").split(";")


class Targets(Scratch):
    """A copy of sfxpack in an installation of its own, stubs and libraries
    told apart by their machine type and size."""

    def install(self, root, layout, targets=("x64", "x86")):
        """sfxpack copied to ROOT/bin (the zip: to ROOT) with the stubs and
        libraries of `targets` where `layout` puts them; answers the copy and
        {target: (stub bytes, library bytes)}."""
        tool_dir = self.path(root, "bin" if layout else "")
        os.makedirs(tool_dir, exist_ok=True)
        tool = shutil.copy(SFXPACK, tool_dir)
        images = {}
        for target in targets:
            machine = AMD64 if target == "x64" else I386
            stub = minimal_pe(machine=machine) + target.encode() * 100
            library = minimal_pe(dll=True, machine=machine) + target.encode() * 300
            folder = os.path.normpath(os.path.join(tool_dir, layout, target))
            self.write(os.path.relpath(os.path.join(folder, "SelfExtract.exe"), self.dir), stub)
            self.write(os.path.relpath(os.path.join(folder, "Dunzip32.dll"), self.dir), library)
            images[target] = (stub, library)
        return tool, images

    def packed_parts(self, out):
        """The stub and the library that an installer carries."""
        data = self.read(out)
        listing = parse_listing(self.assertRuns(run("--list", out)).stdout)
        header = int(listing["header offset"])
        library = int(listing["library offset"])
        return data[:header], data[library:library + int(listing["library size"])]

    def test_installed_stub_and_library_of_the_target(self):
        own_stub = self.read(self.stub)
        for layout_name, layout in (("deb", DEB_LAYOUT), ("zip", ZIP_LAYOUT)):
            tool, images = self.install("install " + layout_name, layout)
            # (case, options, the stub and library expected: a target's, or given)
            cases = [
                ("default_is_x64", [], images["x64"]),
                ("x64", ["--target", "x64"], images["x64"]),
                ("x86", ["--target=x86"], images["x86"]),
                ("stub_given", ["--target", "x64", "--stub", self.stub],
                 (own_stub, images["x64"][1])),
            ]
            for name, options, (stub, library) in cases:
                with self.subTest(layout=layout_name, case=name):
                    out = self.path(layout_name + "-" + name + ".exe")
                    self.assertRuns(run("-o", out, "--config", self.config, "--archive",
                                        self.archive, *options, program=tool))
                    self.assertEqual(self.packed_parts(out), (stub, library))

    def test_without_an_installation(self):
        tool, _ = self.install("x86 only", DEB_LAYOUT, targets=("x86",))
        pack = ["-o", self.path("out.exe"), "--config", self.config, "--archive", self.archive]
        # No installation of the default target: as in a build tree, the files
        # beside sfxpack, and today's message when there are none.
        result = run(*pack, program=tool)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.decode(), "sfxpack: no SelfExtract.exe beside sfxpack (%s); "
                         "give --stub STUB\n" % os.path.join(os.path.dirname(tool),
                                                             "SelfExtract.exe"))
        beside = self.write("x86 only/bin/SelfExtract.exe", minimal_pe() + b"beside")
        self.write("x86 only/bin/Dunzip32.dll", minimal_pe(dll=True) + b"beside")
        self.assertRuns(run(*pack, program=tool))
        self.assertEqual(self.packed_parts(self.path("out.exe"))[0], self.read(beside))
        # A target asked for is never taken from beside sfxpack.
        os.remove(self.path("x86 only", "lib", "selfextract", "x86", "Dunzip32.dll"))
        result = run(*pack, "--target", "x86", program=tool)
        self.assertEqual(result.returncode, 2)
        message = result.stderr.decode()
        self.assertIn("no x86 Dunzip32.dll installed with sfxpack", message)
        self.assertIn(self.path("x86 only", "lib", "selfextract", "x86", "Dunzip32.dll"), message)
        self.assertIn("give --library LIB", message)

    def test_target_refusals(self):
        pack = ["-o", self.path("out.exe"), "--config", self.config, "--archive", self.archive,
                "--stub", self.stub, "--library", self.library]
        cases = [
            ("unknown", pack + ["--target", "arm64"], '--target "arm64" is not x64 or x86'),
            ("with_list", ["--list", self.stub, "--target", "x86"], "do not go with --list"),
        ]
        for name, args, fragment in cases:
            with self.subTest(name):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(fragment, result.stderr.decode())
                self.assertFalse(os.path.exists(self.path("out.exe")))

    def test_engine_for_test_command_in_the_installation(self):
        native = os.path.join(os.path.dirname(os.path.abspath(SFXPACK)), "libdunzip.so")
        if not os.path.isfile(native):
            self.skipTest("no native engine beside sfxpack")
        tool, _ = self.install("engine", DEB_LAYOUT)
        shutil.copy(native, self.path("engine", "lib", "selfextract"))
        result = subprocess.run([tool, "--test", self.archive], capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"2 members tested", result.stdout)


def start_slow_pack(test, *program):
    """Starts `program` (sfxpack, or wine and sfxpack.exe) packing about 28 MB
    of text, which --level 12 on one thread takes seconds to compress, and
    returns once its temporary file is there: the process, and the output's
    folder."""
    test.write("app/setup.exe", b"MZ")
    rng = random.Random(3)
    with open(test.path("app", "data.txt"), "w") as f:
        f.write("".join("line %d: %.12f\n" % (i, rng.random()) for i in range(1000000)))
    out_dir = test.path("out")
    os.makedirs(out_dir)
    process = subprocess.Popen(
        [*program, "-o", os.path.join(out_dir, "setup.exe"), "--dir", test.path("app"), "--run",
         "setup.exe", "--stub", test.stub, "--library", test.library, "--level", "12",
         "--threads", "1", "--quiet"], stderr=subprocess.PIPE)
    deadline = time.monotonic() + 120
    while not any(name.endswith(".tmp") for name in os.listdir(out_dir)):
        if process.poll() is not None:
            test.fail("the pack ended before its temporary file was seen: %s"
                      % process.stderr.read().decode(errors="replace"))
        if time.monotonic() > deadline:
            process.kill()
            test.fail("no temporary file appeared")
        time.sleep(0.01)
    return process, out_dir


class PackingTraps(FolderScratch):
    """What packed without a word and surprised the vendor's customer, or the
    vendor, later."""

    def folder(self, name, files):
        for member, data in files.items():
            self.write(name + "/" + member, data)
        return self.path(name)

    def test_names_that_differ_only_in_letter_case(self):
        refused = [
            ("files", {"Readme.txt": b"a", "readme.txt": b"b"}, "Readme.txt", "readme.txt"),
            ("through_folders", {"Docs/Guide.txt": b"a", "docs/GUIDE.TXT": b"b"},
             "Docs/Guide.txt", "docs/GUIDE.TXT"),
            ("cyrillic", {"\u0424\u0430\u0439\u043b.txt": b"a", "\u0444\u0430\u0439\u043b.txt": b"b"},
             "\u0424\u0430\u0439\u043b.txt", "\u0444\u0430\u0439\u043b.txt"),
            ("latin", {"\u00c4rger.txt": b"a", "\u00e4rger.txt": b"b"}, "\u00c4rger.txt",
             "\u00e4rger.txt"),
        ]
        for name, files, first, second in refused:
            with self.subTest(name):
                folder = self.folder(name, {"setup.exe": b"MZ", **files})
                out = self.path(name + ".exe")
                result = self.pack_folder(folder, out)
                self.assertEqual(result.returncode, 2, result.stderr)
                message = result.stderr.decode()
                self.assertIn('"%s" and "%s" differ only in letter case' % (first, second),
                              message)
                self.assertFalse(os.path.exists(out))
        # A ZIP of the vendor's own, and the same name twice.
        for name, members, fragment in [
                ("own_zip", ["install.exe", "A.TXT", "a.txt"],
                 '"A.TXT" and "a.txt" differ only in letter case'),
                ("twice", ["install.exe", "a.txt", "a.txt"], '"a.txt" is in the archive twice')]:
            with self.subTest(name):
                archive = self.path(name + ".zip")
                with zipfile.ZipFile(archive, "w") as z:
                    for member in members:
                        z.writestr(member, member)
                result = run("-o", self.path(name + ".exe"), "--config", self.config,
                             "--archive", archive, "--stub", self.stub, "--library", self.library)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(fragment, result.stderr.decode())
        # Folders of one name in two letter cases hold one folder's files: fine.
        folder = self.folder("merged", {"setup.exe": b"MZ", "Docs/a.txt": b"a", "docs/b.txt": b"b",
                                        "stra\u00dfe.txt": b"s", "STRASSE.txt": b"S"})
        self.assertRuns(self.pack_folder(folder, self.path("merged.exe")))

    def test_single_valued_option_given_twice(self):
        folder = self.folder("app", {"setup.exe": b"MZ"})
        out = self.path("out.exe")
        base = ["--dir", folder, "--run", "setup.exe", "--stub", self.stub, "--library",
                self.library]
        cases = [
            ("run", ["-o", out, *base, "--run", "setup.exe"], "--run"),
            ("output_by_both_names", ["-o", out, "--output", out, *base], "--output"),
            ("output_inline", ["-o", out, "--output=" + out, *base], "--output"),
            ("archive", ["-o", out, "--config", self.config, "--archive", self.archive,
                         "--archive", self.archive], "--archive"),
            ("stub", ["-o", out, *base, "--stub", self.stub], "--stub"),
            ("args_empty_first", ["-o", out, *base, "--args", "", "--args", "/S"], "--args"),
            ("mtime", ["-o", out, *base, "--mtime", "1", "--mtime", "2"], "--mtime"),
            ("target", ["-o", out, *base, "--target", "x64", "--target", "x86"], "--target"),
            ("list", ["--list", self.stub, "--list", self.stub], "--list"),
        ]
        for name, args, option in cases:
            with self.subTest(name):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(option + " is given more than once", result.stderr.decode())
                self.assertFalse(os.path.exists(out))
        # Repeatable: message lines and version strings.
        self.assertRuns(run("-o", out, *base, "--message", "a", "--message", "b",
                            "--version-info", "ProductName=A", "--version-info", "FileVersion=1"))

    def test_times_before_1980_and_after_2107_are_held_to_zip_dates(self):
        folder = self.folder("old", {"setup.exe": b"MZ", "old.txt": b"old"})
        os.utime(self.path("old", "old.txt"), (0, 86400 * 365))  # 1971, a real file's time
        first, last = (1980, 1, 1, 0, 0, 0), (2107, 12, 31, 23, 59, 58)
        # (case, options, environment, the members' time; None: each file's own)
        cases = [
            ("mtime_0", ["--mtime", "0"], {}, first),
            ("mtime_negative", ["--mtime", "-86400"], {}, first),
            ("source_date_epoch_1", [], {"SOURCE_DATE_EPOCH": "1"}, first),
            ("mtime_past_2107", ["--mtime", "99999999999"], {}, last),
            ("mtime_2100_utc", ["--mtime", "4102444800"], {}, (2100, 1, 1, 0, 0, 0)),
            ("file_of_1971", [], {}, None),
        ]
        for name, options, environment, expected in cases:
            with self.subTest(name):
                out = self.path(name + ".exe")
                env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
                self.assertRuns(self.pack_folder(folder, out, *options,
                                                 env=dict(env, **environment)))
                _, _, archive = self.payload(out)
                with zipfile.ZipFile(archive) as z:
                    if expected is None:
                        self.assertEqual(z.getinfo("old.txt").date_time, first)
                    else:
                        for info in z.infolist():
                            self.assertEqual(info.date_time, expected, info.filename)
                    self.assertEqual(z.getinfo("old.txt").extra, b"")  # no timestamp field
        result = self.pack_folder(folder, self.path("x.exe"), "--mtime", "yesterday")
        self.assertEqual(result.returncode, 2)
        self.assertIn('--mtime "yesterday" is not a Unix time', result.stderr.decode())

    def test_arguments_up_to_the_command_line_limit(self):
        folder = self.folder("app", {"setup.exe": b"MZ"})
        # The stub starts "WORKDIR\\setup.exe" ARG: 2 quotes, 260 for the work
        # folder, the name, a blank.
        longest = 32766 - 2 - 260 - len("setup.exe") - 1
        out = self.path("long.exe")
        self.assertRuns(self.pack_folder(folder, out, "--args", "a" * longest))
        listing = parse_listing(self.assertRuns(run("--list", out)).stdout)
        self.assertEqual(listing["config text"], "ARG=" + "a" * longest)  # the last line
        cases = [
            ("past_the_command_line", ["--args", "a" * (longest + 1)],
             "the command to start would be up to 32767 characters long"),
            ("past_the_value_limit", ["--args", "a" * 32767],
             "the command that the stub starts holds at most 32766"),
            ("unicode_entry", ["--args", "\ud55c" * 2048],
             "the stub reads at most 2047 characters of a value in a Unicode entry"),
            ("unicode_through_a_message", ["--args", "a" * 2048, "--message", "\ud55c"],
             "in an entry of ASCII text the arguments are read whole"),
        ]
        for name, options, fragment in cases:
            with self.subTest(name):
                result = self.pack_folder(folder, self.path(name + ".exe"), *options)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(fragment, result.stderr.decode())

    def test_list_shows_the_configuration_text(self):
        folder = self.folder("app", {"setup.exe": b"MZ", "\uc124\uce58.exe": b"MZ"})
        # (case, options, the lines shown, the encoding)
        cases = [
            ("ascii", ["--run", "setup.exe", "--args", "/S", "--caption", "Setup"],
             ["[Launch]", "File=setup.exe", "ARG=/S", "[Window]", "Caption=Setup"], "8-bit"),
            ("unicode", ["--run", "\uc124\uce58.exe", "--message", "\u65e5\u672c\u8a9e\t\u0434\u0430"],
             ["[Launch]", "File=\uc124\uce58.exe", "[Message]", "Line1=\u65e5\u672c\u8a9e\\x09\u0434\u0430"],
             "UTF-16LE"),
        ]
        for name, options, lines, encoding in cases:
            with self.subTest(name):
                out = self.path(name + ".exe")
                self.assertRuns(run("-o", out, "--dir", folder, *options, "--stub", self.stub,
                                    "--library", self.library))
                listed = self.assertRuns(run("--list", out)).stdout.decode()
                shown = [line[len("config text: "):] for line in listed.splitlines()
                         if line.startswith("config text: ")]
                self.assertEqual(shown, lines)
                self.assertIn("config text encoding: " + encoding, listed)
        # An 8-bit entry of the vendor's own: bytes beyond ASCII as \xNN.
        own = self.write("own.cfg", b"[Launch]\r\nFile=install.exe\r\nARG=caf\xe9\r\n")
        out = self.path("own.exe")
        self.assertRuns(run("-o", out, "--config", own, "--archive", self.archive, "--stub",
                            self.stub, "--library", self.library, "--quiet"))
        self.assertIn("config text: ARG=caf\\xE9\n",
                      self.assertRuns(run("--list", out)).stdout.decode())

    def test_unwritable_output_folder_says_why(self):
        if not os.path.isdir("/sys/kernel"):
            self.skipTest("no sysfs, whose folders refuse new files even to root")
        folder = self.folder("app", {"setup.exe": b"MZ"})
        result = self.pack_folder(folder, "/sys/setup.exe")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.decode(),
                         "sfxpack: cannot create a file beside /sys/setup.exe: Permission denied\n")


class ZipToolsOpenInstallers(FolderScratch):
    """The README's commands that get an installer's files out without
    running it, on an installer and on the same installer signed."""

    # (tool, the command, given the installer and the folder to fill)
    COMMANDS = [
        ("7zz", lambda exe, to: ["7zz", "x", "-tzip", exe, "-o" + to]),
        ("bsdtar", lambda exe, to: ["bsdtar", "-xf", exe, "-C", to]),
        ("zipfile", lambda exe, to: [sys.executable, "-m", "zipfile", "-e", exe, to]),
        ("unzip", lambda exe, to: ["unzip", "-q", exe, "-d", to]),
    ]

    def test_every_tool_gets_the_files_out(self):
        folder = self.make_folder("app")  # über.txt beside ASCII names
        installer = self.path("setup.exe")
        self.assertRuns(self.pack_folder(folder, installer))
        signed = sign_installer(installer, self.path("signed.exe"), self.dir)
        files = {os.path.relpath(os.path.join(r, f), folder)
                 for r, _, names in os.walk(folder) for f in names}
        for exe in (installer, signed):
            for tool, command in self.COMMANDS:
                with self.subTest(os.path.basename(exe), tool=tool):
                    out = self.path(os.path.basename(exe) + "-" + tool)
                    os.makedirs(out)
                    result = subprocess.run(command(exe, out), capture_output=True,
                                            env=dict(os.environ, LC_ALL="C.UTF-8"))
                    # UnZip warns about the stub in front of the archive: 1.
                    self.assertIn(result.returncode, (0, 1) if tool == "unzip" else (0,),
                                  result.stderr)
                    # UnZip writes names beyond ASCII as OEM text (README).
                    expected = {f for f in files if tool != "unzip" or f.isascii()}
                    for name in expected:
                        self.assertEqual(self.read(os.path.join(out, name)),
                                         self.read(os.path.join(folder, name)), name)


class Interrupts(FolderScratch):
    """An interrupted pack leaves neither the output nor its temporary file."""

    def test_signals_remove_the_temporary_file(self):
        for name in ("SIGINT", "SIGTERM", "SIGHUP"):
            with self.subTest(name):
                number = getattr(signal, name)
                process, out_dir = start_slow_pack(self, SFXPACK)
                process.send_signal(number)
                _, errors = process.communicate(timeout=120)
                self.assertEqual(process.returncode, -number, errors)
                self.assertEqual(os.listdir(out_dir), [])
                shutil.rmtree(self.path("app"))
                shutil.rmtree(out_dir)


@unittest.skipUnless(WINDOWS_SFXPACK, "no Windows build of sfxpack given")
class WindowsTraps(FolderScratch):
    """The traps of sfxpack.exe's own: Ctrl-C (wine turns SIGINT into it) and
    the system's reason for a folder that takes no file."""

    def test_ctrl_c_removes_the_temporary_file(self):
        process, out_dir = start_slow_pack(self, *EMULATOR, WINDOWS_SFXPACK)
        process.send_signal(signal.SIGINT)
        _, errors = process.communicate(timeout=120)
        # STATUS_CONTROL_C_EXIT, as wine hands an exit code to Unix.
        self.assertEqual(process.returncode, 0xC000013A & 0xFF, errors)
        self.assertEqual(os.listdir(out_dir), [])

    def test_unwritable_output_folder_says_why(self):
        if not os.path.isdir("/sys/kernel"):
            self.skipTest("no sysfs, whose folders refuse new files even to root")
        self.write("app/setup.exe", b"MZ")
        result = run("-o", "/sys/setup.exe", "--dir", self.path("app"), "--run", "setup.exe",
                     "--stub", self.stub, "--library", self.library, program=WINDOWS_SFXPACK,
                     emulator=EMULATOR)
        self.assertEqual(result.returncode, 2)
        self.assertRegex(result.stderr.decode(),
                         r"^sfxpack: cannot create a file beside /sys/setup\.exe: "
                         r"\w.+ \(system error 5\)\r?\n$")


@unittest.skipUnless(WINDOWS_SFXPACK, "no Windows build of sfxpack given")
class WindowsUnicode(Scratch):
    """sfxpack.exe under wine with Cyrillic, Japanese and Korean text and file
    names writes the installer that the host build writes for the same
    arguments, under ANSI code pages that hold none of them (1252) or only
    some (932), and reads and extracts installers of such names."""

    FOLDER = "\u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430 \u8a2d\u5b9a \uc124\uce58"
    PROGRAM = "\uc124\uce58.exe"  # 설치.exe
    FILES = {
        PROGRAM: b"MZ" + bytes(300),
        "readme-\u041f\u0440\u0438\u0432\u0435\u0442.txt": "\u041f\u0440\u0438\u0432\u0435\u0442\r\n".encode(),
        "\u30c7\u30fc\u30bf/\u8aac\u660e.txt": "\u65e5\u672c\u8a9e\r\n".encode(),
        "\ud55c\uad6d\uc5b4/\uc548\ub0b4.txt": b"\xed\x95\x9c\r\n",
    }
    TEXT = [
        "--args", "/S \u043f\u0440\u0438\u0432\u0435\u0442 \u65e5\u672c\u8a9e \ud55c\uae00",
        "--message", "\u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430 \u043f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b",
        "--message", "\u30a4\u30f3\u30b9\u30c8\u30fc\u30eb\u4e2d",
        "--caption", "\uc124\uce58 \ud504\ub85c\uadf8\ub7a8",
        "--version-info", "ProductName=\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430 \u65e5\u672c \uc124\uce58",
    ]
    LOCALES = ["en_US.UTF-8", "ja_JP.UTF-8"]  # ANSI code pages 1252 and 932

    def setUp(self):
        super().setUp()
        for name, data in self.FILES.items():
            self.write(self.FOLDER + "/" + name, data)
        self.icon = self.write("\u0437\u043d\u0430\u0447\u043e\u043a.ico",
                               icon_file([bitmap_image(16, 16, (1, 2, 3))]))

    def windows(self, *args, locale="en_US.UTF-8"):
        env = dict(os.environ, LC_ALL=locale)
        return run(*args, program=WINDOWS_SFXPACK, emulator=EMULATOR, env=env)

    def both(self, name, *args):
        """The host build's installer and the Windows build's, per locale, for
        the same arguments (stub and library given to the host build)."""
        host = self.path(name + "-host.exe")
        self.assertRuns(run("-o", host, *args, "--stub", self.stub, "--library", self.library))
        for locale in self.LOCALES:
            with self.subTest(name, locale=locale):
                out = self.path(name + "-\uc124\uce58-" + locale + ".exe")
                self.assertRuns(self.windows("-o", out, *args, "--stub", self.stub, "--library",
                                             self.library, locale=locale))
                self.assertEqual(self.read(out), self.read(host))
        return host

    def test_same_installer_as_the_host_build(self):
        folder = self.path(self.FOLDER)
        packed = self.both("folder", "--dir", folder, "--run", self.PROGRAM, *self.TEXT,
                           "--icon", self.icon, "--mtime", "1700000000")
        # The entry is Unicode text: what the stub reads whatever its code page.
        self.assertTrue(self.payload_config(packed).startswith(b"\xff\xfe"))
        entry = self.write("\u8a2d\u5b9a.cfg", b"\xff\xfe" + "[Launch]\r\nFile={}\r\n".format(
            self.PROGRAM).encode("utf-16-le"))
        archive = self.path("\u30c7\u30fc\u30bf.zip")
        self.assertRuns(run("--extract", packed, self.path("unpacked")))
        shutil.make_archive(archive[:-4], "zip", self.path("unpacked"))
        self.both("archive", "--config", entry, "--archive", archive, "--config-name",
                  "Self.cfg", "--archive-name", "data.zip")

    def test_list_test_and_extract_unicode_names(self):
        installer = self.both("packed", "--dir", self.path(self.FOLDER), "--run", self.PROGRAM)
        named = self.path("\uc124\uce58 \u30bb\u30c3\u30c8\u30a2\u30c3\u30d7.exe")
        os.rename(installer, named)
        for locale in self.LOCALES:
            with self.subTest(locale=locale):
                listed = self.windows("--list", named, locale=locale)
                self.assertRuns(listed)
                self.assertIn(("file: " + named).encode(), listed.stdout)
                tested = self.assertRuns(self.windows("--test", named, locale=locale))
                self.assertIn(b"4 members tested", tested.stdout)
                into = self.path("\u51fa\u529b " + locale)
                self.assertRuns(self.windows("--extract", named, into, locale=locale))
                for name, data in self.FILES.items():
                    self.assertEqual(self.read(os.path.join(into, name)), data, name)

    def test_messages_name_files_in_utf8(self):
        missing = "\uc5c6\uc74c.exe"
        refused = self.windows("-o", self.path("x.exe"), "--dir", self.path(self.FOLDER), "--run",
                               missing, "--stub", self.stub, "--library", self.library)
        self.assertEqual(refused.returncode, 2)
        self.assertIn(('"%s" is not a file in %s' % (missing, self.path(self.FOLDER))).encode(),
                      refused.stderr)

    def payload_config(self, installer):
        listing = parse_listing(self.assertRuns(run("--list", installer)).stdout)
        start = int(listing["config data offset"])
        return self.read(installer)[start:start + int(listing["config data size"])]


if __name__ == "__main__":
    unittest.main()
