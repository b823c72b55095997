"""sfxpack as a vendor installs and calls it: the stub and library that it
finds by itself (--target) in an installation laid out as the Debian package
and the Windows zip lay it out, relative to sfxpack wherever it was copied.

Environment as for test_sfxpack.py (SFXPACK, SFX_TEST_OUTPUT)."""

import os
import shutil
import subprocess
import unittest

from test_sfxpack import Scratch, parse_listing, run
from minimal_pe import AMD64, I386, minimal_pe  # noqa: E402

SFXPACK = os.environ.get("SFXPACK", "sfxpack")
# Where an installation keeps each target's stub and library, relative to
# the folder of sfxpack: the Debian package's and the Windows zip's layout.
DEB_LAYOUT = os.path.join("..", "lib", "selfextract")
ZIP_LAYOUT = ""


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


if __name__ == "__main__":
    unittest.main()
