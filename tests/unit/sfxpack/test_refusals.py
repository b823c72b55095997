"""What sfxpack refuses on its command line: names, options, sizes and
files; every refusal exits with 2 and leaves no file behind."""

import os
import unittest

from sfxpack_scratch import SFXPACK, Scratch, run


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
            # A Unicode entry counts characters (UTF-16 units), as the stub reads it.
            ("message_over_2047_characters",
             folder(clean, "--run", "setup.exe", "--message", "\ud55c" * 2048),
             "2048 characters long"),
            ("empty_caption", folder(clean, "--run", "setup.exe", "--caption", ""), "non-empty"),
            ("options_with_own_config", pack("--wait-all"), "go with --dir"),
            ("caption_with_own_config", pack("--caption", "Setup"), "go with --dir"),
            ("per_user_config_without_the_key", pack("--per-user"), "PerUser=1"),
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


if __name__ == "__main__":
    unittest.main()
