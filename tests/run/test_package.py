"""The packages of scripts/package.sh as a vendor uses them: what the Debian
package and the Windows zip hold, and installers packed with each, unpacked
into a folder of their own, without --stub or --library, that then run
under wine.

Each tree runs its own architecture's installers: the default target (x64)
in the x86-64 tree, --target x86 in the x86 tree. The packages are made from
the build trees of the source folder (build/host, build/win64 and
build/win32, which the test command builds); without them the test is
skipped.
"""

import gzip
import json
import os
import subprocess
import unittest
import zipfile
from pathlib import Path

from harness import RunCase
from payload_record import without_record
from pe_image import machine_of

ROOT = Path(os.environ.get("SFX_SOURCE_DIR", Path(__file__).resolve().parents[2]))
TREES = {name: ROOT / "build" / name for name in ("host", "win64", "win32")}
I386 = 0x14C
MTIME = "1700000000"
# What the Windows programs link statically, by the Debian package whose
# copyright file holds its licence.
THIRD_PARTY = {"zlib": "libz-mingw-w64", "libdeflate": "libdeflate0", "liblzma": "liblzma5",
               "mingw-w64": "mingw-w64-common"}


def products():
    """{path in the installation: the build tree's file}, the Debian package's
    layout below /usr/lib/selfextract."""
    found = {}
    for target, tree in (("x64", "win64"), ("x86", "win32")):
        for name in ("SelfExtract.exe", "Dunzip32.dll"):
            found[f"{target}/{name}"] = TREES[tree] / name
    return found


class PackageTest(RunCase):
    @classmethod
    def setUpClass(cls):
        missing = [str(path) for path in [*products().values(), TREES["host"] / "sfxpack",
                                          TREES["host"] / "libdunzip.so",
                                          TREES["win64"] / "sfxpack.exe"]
                   if not path.is_file()]
        if missing:
            raise unittest.SkipTest("not built: " + ", ".join(missing))
        super().setUpClass()
        cls.dist = cls.sb.out / "dist"
        made = subprocess.run([str(ROOT / "scripts" / "package.sh"), "--no-build", "--out",
                               str(cls.dist)], capture_output=True, text=True, timeout=300)
        if made.returncode != 0:
            raise AssertionError("package.sh failed: " + made.stderr)
        cls.version = subprocess.run([str(TREES["host"] / "sfxpack"), "--version"],
                                     capture_output=True, text=True).stdout.split()[1]
        cls.arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                  text=True).stdout.strip()
        cls.deb = cls.dist / f"selfextract_{cls.version}_{cls.arch}.deb"
        cls.zip = cls.dist / f"selfextract-{cls.version}-windows.zip"
        cls.target = "x86" if machine_of(cls.sb.stub.read_bytes()) == I386 else "x64"

    def unpack_deb(self) -> Path:
        """The package's files in a folder of the case (a name with a blank)."""
        root = self.case_dir / "unpacked deb"
        subprocess.run(["dpkg-deb", "-x", str(self.deb), str(root)], check=True)
        return root

    def unpack_zip(self) -> Path:
        root = self.case_dir / "unpacked zip"
        with zipfile.ZipFile(self.zip) as z:
            z.extractall(root)
        return root / f"selfextract-{self.version}-windows"

    def app_folder(self) -> Path:
        folder = self.case_dir / "app"
        folder.mkdir()
        (folder / "install.exe").write_bytes(self.sb.tool_bytes("probe"))
        (folder / "data").mkdir()
        (folder / "data" / "readme.txt").write_text("read me\r\n")
        return folder

    def pack_arguments(self, out: str, folder: str, report: Path) -> list:
        """A vendor's call: no --stub, no --library; --target only for x86."""
        target = [] if self.target == "x64" else ["--target", "x86"]
        return ["-o", out, "--dir", folder, "--run", "install.exe", "--args",
                "--report " + self.sb.win_path(report), "--mtime", MTIME, "--quiet", *target]

    def assert_carries_this_trees_stub_and_library(self, installer: Path):
        data = installer.read_bytes()
        stub, library = self.sb.stub.read_bytes(), self.sb.dunzip.read_bytes()
        # The stub as built but for its payload record, which sfxpack fills.
        self.assertEqual(without_record(data[:len(stub)]), stub)
        # The container header (version, flag byte, library size), then the library.
        self.assertEqual(int.from_bytes(data[len(stub) + 5:len(stub) + 9], "little"),
                         len(library))
        self.assertEqual(data[len(stub) + 9:len(stub) + 9 + len(library)], library)

    def assert_runs(self, installer: Path, report: Path):
        result = self.sb.run(installer, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        seen = json.loads(report.read_text(encoding="utf-8"))
        self.assertIn("data\\readme.txt", seen["files"])
        self.assertFalse(self.sb.work_dir.exists())

    # --- contents ---

    def test_debian_package_contents(self):
        fields = subprocess.run(["dpkg-deb", "-f", str(self.deb)], capture_output=True,
                                text=True, check=True).stdout
        self.assertIn("Package: selfextract\n", fields)
        self.assertIn(f"Version: {self.version}\n", fields)
        self.assertIn(f"Architecture: {self.arch}\n", fields)
        depends = next(line for line in fields.splitlines() if line.startswith("Depends: "))
        for library in ("libc6", "libdeflate0", "zlib1g", "libstdc++6"):
            self.assertIn(library, depends)
        listing = subprocess.run(["dpkg-deb", "-c", str(self.deb)], capture_output=True,
                                 text=True, check=True).stdout
        files = {line.split()[-1].lstrip(".") for line in listing.splitlines()
                 if not line.startswith("d")}
        lib = "/usr/lib/selfextract/"
        self.assertEqual(files, {"/usr/bin/sfxpack", lib + "libdunzip.so",
                                 "/usr/share/man/man1/sfxpack.1.gz",
                                 "/usr/share/doc/selfextract/README.md",
                                 "/usr/share/doc/selfextract/copyright",
                                 *(lib + name for name in products())})
        root = self.unpack_deb()
        for name, built in products().items():
            with self.subTest(name):
                self.assertEqual((root / "usr/lib/selfextract" / name).read_bytes(),
                                 built.read_bytes())
        page = gzip.decompress((root / "usr/share/man/man1/sfxpack.1.gz").read_bytes())
        self.assertEqual(page, (ROOT / "man" / "sfxpack.1").read_bytes())
        self.assertEqual((root / "usr/share/doc/selfextract/README.md").read_bytes(),
                         (ROOT / "README.md").read_bytes())
        copyright_text = (root / "usr/share/doc/selfextract/copyright").read_text()
        self.assertTrue(copyright_text.startswith((ROOT / "LICENSE").read_text()))
        for package in THIRD_PARTY.values():
            with self.subTest(package):
                self.assertIn(Path(f"/usr/share/doc/{package}/copyright").read_text(),
                              copyright_text)

    def test_windows_zip_contents(self):
        top = f"selfextract-{self.version}-windows/"
        expected = {
            "sfxpack.exe": TREES["win64"] / "sfxpack.exe",
            "README.md": ROOT / "README.md",
            "LICENSE.txt": ROOT / "LICENSE",
            **{name: built for name, built in products().items()},
            **{f"licenses/{name}.txt": Path(f"/usr/share/doc/{package}/copyright")
               for name, package in THIRD_PARTY.items()},
        }
        with zipfile.ZipFile(self.zip) as z:
            self.assertIsNone(z.testzip())
            files = {i.filename[len(top):]: i for i in z.infolist() if not i.is_dir()}
            self.assertTrue(all(i.filename.startswith(top) for i in z.infolist()))
            self.assertEqual(set(files), set(expected))
            for name, source in expected.items():
                with self.subTest(name):
                    self.assertEqual(z.read(files[name]), source.read_bytes())

    # --- packing with them ---

    def test_unpacked_debian_package_packs_and_the_installer_runs(self):
        sfxpack = self.unpack_deb() / "usr" / "bin" / "sfxpack"
        report = self.case_dir / "report.json"
        installer = self.case_dir / "from-deb.exe"
        packed = subprocess.run([str(sfxpack), *self.pack_arguments(
            str(installer), str(self.app_folder()), report)], capture_output=True, text=True)
        self.assertEqual(packed.returncode, 0, packed.stderr)
        self.assert_carries_this_trees_stub_and_library(installer)
        # --test loads the native engine that the package keeps beside the stubs.
        tested = subprocess.run([str(sfxpack), "--test", str(installer)], capture_output=True,
                                text=True)
        self.assertEqual(tested.returncode, 0, tested.stderr)
        self.assert_runs(installer, report)

    def test_unpacked_zip_packs_under_wine_and_the_installer_runs(self):
        sfxpack = self.unpack_zip() / "sfxpack.exe"
        folder = self.app_folder()
        report = self.case_dir / "report.json"
        installer = self.case_dir / "from-zip.exe"
        packed = self.sb.run(sfxpack, *self.pack_arguments(
            self.sb.win_path(installer), self.sb.win_path(folder), report), timeout=120)
        self.assertEqual(packed.returncode, 0, packed.stderr.decode(errors="replace"))
        self.assert_carries_this_trees_stub_and_library(installer)
        # The same installer as the host build packs from the same folder.
        host = self.case_dir / "from-host.exe"
        subprocess.run([str(TREES["host"] / "sfxpack"), *self.pack_arguments(
            str(host), str(folder), report), "--stub", str(self.sb.stub), "--library",
            str(self.sb.dunzip)], check=True)
        self.assertEqual(installer.read_bytes(), host.read_bytes())
        # sfxpack.exe --test loads the x64 engine library of the zip.
        tested = self.sb.run(sfxpack, "--test", self.sb.win_path(installer), timeout=120)
        self.assertEqual(tested.returncode, 0, tested.stderr.decode(errors="replace"))
        self.assert_runs(installer, report)


if __name__ == "__main__":
    unittest.main()
