"""RunCase: the fixture that every whole-run test class shares."""

import json
import subprocess
import unittest
from pathlib import Path
from typing import Optional

from .container import Payload, launch_config, pack_installer, sfxpack_command
from .sandbox import Sandbox

LIBRARY = "Dunzip32.dll"
CONFIG_NAME = "Self.cfg"
ARCHIVE_NAME = "data.zip"


class RunCase(unittest.TestCase):
    """One Sandbox for the class (`sb`, with the tests' probe and marker
    programs read once: `probe`, `marker`); for each case the prefix's own
    temp folder without a work folder, the system folder's engine library put
    back when the case ends (the prefix's tests share it), and a fresh output
    folder named after the case (`case_dir`, with the probe's report path
    `report` in it).

    Class settings: `needs_sfxpack` skips the class without the host tree's
    sfxpack; `fresh_library` starts each case without the system folder's
    library, so that the run installs this build's (with an older one there,
    a run would load its carried copy instead); `registry_settings`, values
    (key, name, type, value) that the prefix holds while the class runs and
    that are put back afterwards."""

    needs_sfxpack = False
    fresh_library = False
    registry_settings = ()

    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        if cls.needs_sfxpack and not (cls.sb.sfxpack and cls.sb.sfxpack.is_file()):
            raise unittest.SkipTest("no host sfxpack: configure with -DSFX_HOST_TOOLS_DIR")
        cls.probe = cls.sb.tool_bytes("probe")
        cls.marker = cls.sb.tool_bytes("hostile_marker")
        if cls.registry_settings:
            cls.addClassCleanup(cls.sb.override_reg_values(cls.registry_settings))

    def setUp(self):
        self.case_dir = self.sb.begin_case(self)
        self.report = self.case_dir / "report.json"
        if self.fresh_library:
            self.sb.remove(self.sb.system32 / LIBRARY)

    def fresh_path(self, path: Path) -> Path:
        """A path of the case's own outside its folder (a short one, or one
        where the test needs it): nothing there now, nor when the case ends."""
        self.sb.remove(path)
        self.addCleanup(self.sb.remove, path)
        return path

    # --- installers ---

    @staticmethod
    def write_folder(folder: Path, files) -> Path:
        """A folder of `files` (relative name -> bytes or text; None makes a folder)."""
        for name, data in files.items():
            path = Path(folder) / name
            if data is None:
                path.mkdir(parents=True, exist_ok=True)
                continue
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data.encode() if isinstance(data, str) else data)
        return Path(folder)

    def pack_payload(self, archive: bytes, config: Optional[bytes] = None,
                     name: str = "setup.exe", archive_name: str = ARCHIVE_NAME,
                     config_name: str = CONFIG_NAME, **payload) -> Path:
        """The harness's own container of `archive` behind the tree's stub, in
        the case's folder; `config` defaults to starting install.exe with the
        probe's report in the case's folder. Payload's other fields
        (show_window, library) as keywords."""
        if config is None:
            config = launch_config("install.exe", f"--report {self.sb.win_path(self.report)}")
        return pack_installer(self.case_dir / name,
                              Payload(config=(config_name, config),
                                      archive=(archive_name, archive), **payload))

    def sfxpack(self, *args) -> subprocess.CompletedProcess:
        return subprocess.run([str(self.sb.sfxpack), *map(str, args)], capture_output=True,
                              timeout=120)

    def assertOk(self, result: subprocess.CompletedProcess) -> subprocess.CompletedProcess:
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return result

    def pack(self, name: str, folder: Path, run: str, *options, args: Optional[str] = None) -> Path:
        """`folder` packed by sfxpack into the case's folder as a vendor packs
        it, starting `run`; sfxpack must accept it."""
        out = self.case_dir / name
        self.assertOk(subprocess.run(sfxpack_command(out, folder, run, options, args),
                                     capture_output=True, timeout=120))
        return out

    # --- what a run left ---

    def read_report(self, path: Optional[Path] = None) -> dict:
        """The probe's report (by default the case's)."""
        path = path or self.report
        self.assertTrue(path.is_file(), "the probe did not run")
        return json.loads(path.read_text(encoding="utf-8"))

    def assert_folder_gone(self, folder: Optional[Path] = None):
        folder = folder or self.sb.work_dir
        self.assertFalse(folder.exists(), f"left behind: {sorted(self.sb.tree(folder))}")

    def captions_while_held(self, hold, exe: Path, captions, **start):
        """Runs `exe` to its end while its probe holds at `hold`; gives the
        exit code and which of `captions` the windows on screen bore then."""
        shown, code = hold.run(exe, lambda: {
            w.get("caption") for w in self.sb.ui.list() if w.get("caption") in captions},
            cwd=self.case_dir, **start)
        return code, shown

