"""Signed installers: the container found in front of the certificate
table, nested and removed signatures, a stub signed before packing."""

import os
import unittest

from sfxpack_scratch import Scratch, parse_listing, run
from signing import remove_signature, sign_installer, verify_signature  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
