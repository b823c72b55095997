"""What sfxpack changes in its copy of the stub: the manifest's level
(--per-user) and the vendor's icon and version information (--icon,
--version-info)."""

import os
import struct
import subprocess
import unittest

from sfxpack_scratch import SFXPACK, Scratch, parse_listing, run
from signing import sign_installer, verify_signature  # noqa: E402
from pe_image import HEADERS_SIZE, RESOURCE_DIRECTORY, SECTION_ENTRY, bitmap_image  # noqa: E402
from pe_image import file_offset, headers, icon_file, manifest, pe_checksum  # noqa: E402
from pe_image import png_image, read_icon_file, read_version, resources, wrestool  # noqa: E402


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
        return self.read(packed)[:len(self.read(self.stub))]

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
        self.assertEqual(self.read(plain)[:len(original)], original)  # no option, no change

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


if __name__ == "__main__":
    unittest.main()
