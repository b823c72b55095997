"""Libraries planted beside the installer are never loaded.

Stand-ins of the tests' own (tests/unit/hostile/PlantedLibrary.cpp) under
the names of the engine library and of system libraries that the stub or the
common controls load on demand lie in the installer's folder; each leaves
"<name>.dll.loaded" beside itself when a process loads it. Wine prefers its
built-in copy of a system library unless WINEDLLOVERRIDES asks for the
native one, so the runs here set that override, as Windows' search order
would behave, and a control program without the stub's protection shows that
the override alone does load the stand-ins.
"""

import shutil
import unittest

from harness import Payload, RunCase, launch_config, make_zip, pack_installer
from pe_image import imported_libraries

# Libraries that the stub, the common controls or the window theme load and
# that are not among Windows' known libraries (which always come from the
# system folder: user32's imm32 is one, so it is not planted here).
SYSTEM_NAMES = ["version", "uxtheme", "comctl32", "dwmapi", "cryptbase", "userenv"]
# Wine's own user32 imports version.dll and its comctl32 imports uxtheme.dll,
# and wine resolves those imports from the program's folder whatever the
# program's search restriction; Windows' user32 imports neither and keeps
# dependencies to the restricted search. With those two overridden every GUI
# program under wine takes the stand-ins, so the stub's runs override the
# others only, and the stub's own part for all of them is its import table.
STUB_RUN_NAMES = [n for n in SYSTEM_NAMES if n not in ("version", "uxtheme")]
ENGINE_NAME = "dunzip32"
# Windows' known libraries (HKLM\SYSTEM\CurrentControlSet\Control\Session
# Manager\KnownDLLs): an import of one never comes from the program's folder.
KNOWN_DLLS = {"advapi32", "clbcatq", "combase", "comdlg32", "coml2", "difxapi", "gdi32",
              "gdiplus", "imagehlp", "imm32", "kernel32", "msctf", "msvcrt", "normaliz", "nsi",
              "ole32", "oleaut32", "psapi", "rpcrt4", "sechost", "setupapi", "shcore", "shell32",
              "shlwapi", "user32", "wldap32", "ws2_32"}


def overrides(names):
    return {"WINEDLLOVERRIDES": ",".join(names) + "=n,b;mscoree,mshtml="}


class PlantedLibraries(RunCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.folder = cls.sb.out / "download"
        shutil.rmtree(cls.folder, ignore_errors=True)
        cls.folder.mkdir(parents=True)
        planted = cls.sb.tool("hostile_marker").parent / "planted"
        for name in SYSTEM_NAMES + [ENGINE_NAME]:
            shutil.copy(planted / f"{name}.dll", cls.folder / f"{name}.dll")
        # The engine library's name as the stub's file spells it.
        (cls.folder / "dunzip32.dll").rename(cls.folder / "DUNZIP32.DLL")
        cls.control = cls.folder / "control.exe"
        shutil.copy(cls.sb.tool("planting_control"), cls.control)

    def setUp(self):
        super().setUp()
        for mark in self.folder.glob("*.loaded"):
            mark.unlink()

    def loaded(self):
        return sorted(m.name[:-len(".dll.loaded")].lower() for m in self.folder.glob("*.loaded"))

    def installer(self, show_window: int):
        mark = self.case_dir / "launched.txt"
        self.sb.remove(mark)
        config = launch_config("install.exe", self.sb.win_path(mark))
        exe = pack_installer(self.folder / "setup.exe",
                             Payload(config=("Self.cfg", config),
                                     archive=("data.zip", make_zip({"install.exe": self.marker})),
                                     show_window=show_window))
        return exe, mark

    def test_control_without_protection_loads_the_stand_ins(self):
        self.sb.run(self.control, *[n + ".dll" for n in SYSTEM_NAMES + [ENGINE_NAME]],
                    env=overrides(SYSTEM_NAMES), cwd=self.folder, timeout=60)
        self.assertEqual(self.loaded(), sorted(SYSTEM_NAMES + [ENGINE_NAME]))

    def test_stub_imports_only_known_libraries(self):
        # Any other import is resolved from the installer's folder first, by
        # the loader, before the stub can restrict the search.
        imports = imported_libraries(self.sb.stub.read_bytes())
        self.assertIn("kernel32", imports)
        self.assertEqual([n for n in imports if n not in KNOWN_DLLS], [])

    def test_stub_loads_none(self):
        # (silent or with the window, whether the engine library is installed yet)
        for show_window in (0, 1):
            for installed in (True, False):
                with self.subTest(show_window=show_window, engine_installed=installed), \
                        self.sb.preserved(self.sb.system32 / "Dunzip32.dll") as dll:
                    if installed:
                        shutil.copy(self.sb.dunzip, dll)
                    else:
                        self.sb.remove(dll)
                    exe, launched = self.installer(show_window)
                    result = self.sb.run(exe, env=overrides(STUB_RUN_NAMES), cwd=self.folder,
                                         timeout=90)
                    self.assertEqual(result.returncode, 0)
                    self.assertEqual(self.loaded(), [], "a planted library was loaded")
                    self.assertTrue(launched.exists(), "the installer did not run to the launch")
                    self.assertFalse(self.sb.work_dir.exists())
                    for mark in self.folder.glob("*.loaded"):
                        mark.unlink()


if __name__ == "__main__":
    unittest.main()
