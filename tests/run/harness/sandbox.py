"""One build tree's wine prefix, as the whole-run tests see it."""

import atexit
import contextlib
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path, PureWindowsPath
from typing import Callable, Dict, Iterable, Optional, Tuple

from pe_image import machine_of

from .ui import Inspector

WINE_LOADER = os.environ.get("SFX_WINE_LOADER", "/usr/lib/wine/wine64")
# The 32-bit loader (Debian's wine32) for i386 images: wine64 would hand them
# to wine's start.exe, which starts them through ShellExecuteEx as a second
# process, now and then fails to under load ("ShellExecuteEx failed"), and
# when killed leaves the program running.
WINE32_LOADER = os.environ.get("SFX_WINE32_LOADER", "/usr/lib/wine/wine")
# Wine's loaders run without address-space randomisation (setarch -R, which
# every process they start inherits): with it, a loader's heap now and then
# lands where wine maps the shared user data, and the process ends at once
# with exit code 1 and no word (scripts/wine-env.sh says more).
NO_ASLR = ["setarch", platform.machine(), "-R"]
# reg by its full Windows path: a bare "reg" also goes through start.exe.
REG = r"C:\windows\system32\reg.exe"
ENVIRONMENT_KEY = r"HKCU\Environment"


@dataclass
class TreePaths:
    prefix: Path
    win_build: Path
    stub: Path
    dunzip: Path
    wininspect: Path
    sfxpack: Optional[Path]
    output: Path


def _env_path(name: str, default: Optional[str] = None) -> Optional[Path]:
    value = os.environ.get(name, default)
    return Path(value) if value else None


def tree_paths() -> TreePaths:
    """The paths that tests/run/CMakeLists.txt hands over in the environment."""
    win_build = _env_path("SFX_WIN_BUILD_DIR")
    if win_build is None:
        raise RuntimeError("SFX_WIN_BUILD_DIR is not set: run the whole-run tests through ctest")
    output = _env_path("SFX_TEST_OUTPUT") or win_build / "tests/run/output"
    return TreePaths(
        prefix=_env_path("SFX_WINEPREFIX", str(win_build / "wineprefix")),
        win_build=win_build,
        stub=_env_path("SFX_STUB", str(win_build / "SelfExtract.exe")),
        dunzip=_env_path("SFX_DUNZIP", str(win_build / "Dunzip32.dll")),
        wininspect=_env_path("SFX_WININSPECT", str(win_build / "tests/win/tools/wininspect.exe")),
        sfxpack=_env_path("SFX_SFXPACK"),
        output=output,
    )


I386_MACHINE = 0x14C


_xvfb: Optional[subprocess.Popen] = None


def _ensure_display() -> None:
    """Windows need a display; without one, start an Xvfb of this process's own."""
    global _xvfb
    if os.environ.get("DISPLAY") or _xvfb is not None:
        return
    read_end, write_end = os.pipe()
    _xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as reader:
        number = reader.readline().strip()
    os.environ["DISPLAY"] = ":" + number

    def stop() -> None:
        _xvfb.terminate()
        _xvfb.wait(10)

    atexit.register(stop)


class Sandbox:
    """The prefix's paths, its temp folder setting, and runs of programs in it."""

    def __init__(self) -> None:
        self.paths = tree_paths()
        self.prefix = self.paths.prefix
        self.stub = self.paths.stub
        self.dunzip = self.paths.dunzip
        self.sfxpack = self.paths.sfxpack
        self.out = self.paths.output
        self.out.mkdir(parents=True, exist_ok=True)
        _ensure_display()
        self.drive_c = self.prefix / "drive_c"
        # The folder the stub's "system32" lands in: on a 64-bit prefix WoW64
        # redirects a 32-bit process's system32 to syswow64.
        windows = self.drive_c / "windows"
        wow64 = (machine_of(self.stub.read_bytes()) == I386_MACHINE
                 and (windows / "syswow64").is_dir())
        self.system32 = windows / ("syswow64" if wow64 else "system32")
        users = [p for p in (self.drive_c / "users").iterdir() if p.name != "Public"]
        if len(users) != 1:
            raise RuntimeError(f"cannot tell the prefix's user from {users}")
        self.profile = users[0]
        self.default_temp = self.profile / "Temp"
        # Unknown until the first reset_temp writes the prefix's own.
        self._temp_changed = True
        self.temp = self.default_temp
        self.ui = Inspector(self)
        # A library in the system folder that is not this build's (an earlier
        # build of the same version, or a stand-in that an interrupted test
        # left) would be used, or left alone, by every stub that follows.
        installed = self.system32 / "Dunzip32.dll"
        if installed.exists() and installed.read_bytes() != self.dunzip.read_bytes():
            self.remove(installed)

    # --- paths ---

    @property
    def work_dir(self) -> Path:
        return self.temp / "_TempDir"

    def win_path(self, path: Path) -> str:
        """The Windows form of a Unix path: C:\\... inside drive_c, Z:\\... elsewhere."""
        path = Path(os.path.abspath(path))
        try:
            rest = path.relative_to(self.drive_c)
            return "C:\\" + str(PureWindowsPath(rest)) if str(rest) != "." else "C:\\"
        except ValueError:
            return "Z:" + str(path).replace("/", "\\")

    def unix_path(self, win: str) -> Path:
        drive, rest = win[0].upper(), win[2:].replace("\\", "/").lstrip("/")
        if drive == "C":
            return self.drive_c / rest
        if drive == "Z":
            return Path("/") / rest
        raise ValueError(f"no Unix path for {win}")

    def tool(self, name: str) -> Path:
        """A test program of the Windows tree (tests/win/**/name.exe)."""
        if name == "wininspect":
            return self.paths.wininspect
        found = sorted((self.paths.win_build / "tests").glob(f"**/{name}.exe"))
        if not found:
            raise FileNotFoundError(f"{name}.exe is not built in {self.paths.win_build}")
        return found[0]

    def tool_bytes(self, name: str) -> bytes:
        return self.tool(name).read_bytes()

    # --- running ---

    def wine_env(self, locale: Optional[str] = None, extra: Optional[Dict[str, str]] = None):
        env = dict(os.environ)
        env["WINEPREFIX"] = str(self.prefix)
        env.setdefault("WINEDEBUG", "-all")
        env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
        if locale:
            env["LC_ALL"] = locale
        env.update(extra or {})
        return env

    @staticmethod
    def _loader_for(program) -> str:
        path = Path(program)
        if path.is_file() and os.access(WINE32_LOADER, os.X_OK):
            with path.open("rb") as image:
                if machine_of(image.read(4096)) == I386_MACHINE:
                    return WINE32_LOADER
        return WINE_LOADER

    @classmethod
    def _command(cls, program, args) -> list:
        """The command line that starts `program` under wine with `args`."""
        return [*NO_ASLR, cls._loader_for(program), str(program), *args]

    # Output goes to files, not pipes: a wine helper that a program starts
    # (explorer.exe for the desktop, conhost) inherits the handles and keeps a
    # pipe open long after the program has ended.

    def start(self, program: Path, *args: str, locale: Optional[str] = None,
              env: Optional[Dict[str, str]] = None, cwd: Optional[Path] = None,
              errors_to: Optional[Path] = None) -> subprocess.Popen:
        """Starts a program; its output is discarded, its stderr kept in
        `errors_to` when given. Wait with .wait(timeout)."""
        with contextlib.ExitStack() as files:
            errors = (files.enter_context(open(errors_to, "wb")) if errors_to is not None
                      else subprocess.DEVNULL)
            return subprocess.Popen(self._command(program, args),
                                    env=self.wine_env(locale, env),
                                    cwd=str(cwd or self.out), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=errors)

    def run(self, program: Path, *args: str, timeout: float = 60, locale: Optional[str] = None,
            env: Optional[Dict[str, str]] = None,
            cwd: Optional[Path] = None) -> subprocess.CompletedProcess:
        """Runs a program to its end; a run past `timeout` is killed and raises TimeoutExpired."""
        command = self._command(program, args)
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            process = subprocess.Popen(command, env=self.wine_env(locale, env),
                                       cwd=str(cwd or self.out), stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err)
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(command, process.returncode, out.read(), err.read())

    # --- the temp folder (TEMP and TMP of HKCU\Environment) ---
    #
    # The prefix's own value is known (a plain path to the profile's Temp, as
    # wineboot writes it), so it is written back rather than read first: reg
    # prints values in the console's code page, and a name outside it would
    # come back with '?' in it and be written back like that for every test
    # that follows.

    def _reg(self, *args: str) -> subprocess.CompletedProcess:
        # A value that stays wrong would spoil every later case of the prefix,
        # so a failure is tried again and then raised.
        for attempt in range(3):
            result = self.run(REG, *args, timeout=60)
            if result.returncode == 0:
                return result
        raise RuntimeError(f"reg {' '.join(args)} failed three times (code "
                           f"{result.returncode}): "
                           f"{(result.stdout + result.stderr).decode('utf-8', 'replace')[-500:]}")

    def _set(self, name: str, kind: str, value: str) -> None:
        self._reg("add", ENVIRONMENT_KEY, "/v", name, "/t", kind, "/d", value, "/f")

    def set_temp(self, folder: Path, win_value: Optional[str] = None) -> None:
        """Points TEMP and TMP at `folder` (which should exist) for the next wine
        process. `win_value` gives the exact text, e.g. with a trailing backslash."""
        self._temp_changed = True
        value = win_value if win_value is not None else self.win_path(folder)
        for name in ("TEMP", "TMP"):
            self._set(name, "REG_SZ", value)
        self.temp = Path(folder)

    def restore_temp(self) -> None:
        """Puts back the prefix's own TEMP and TMP after set_temp (and once for
        each Sandbox, whatever an earlier test left)."""
        if not self._temp_changed:
            return
        value = self.win_path(self.default_temp)
        for name in ("TEMP", "TMP"):
            self._set(name, "REG_SZ", value)
            # Read back (the value is ASCII, so reg's output holds it exactly).
            shown = self._reg("query", ENVIRONMENT_KEY, "/v", name)
            if value not in shown.stdout.decode("utf-8", "replace"):
                raise RuntimeError(f"{name} is not {value!r} after reg add: "
                                   f"{shown.stdout.decode('utf-8', 'replace')[-500:]}")
        self._temp_changed = False
        self.temp = self.default_temp

    def reset_temp(self) -> None:
        """The prefix's own temp folder, without a work folder in it (nor a
        sibling "_TempDir.N" that a run took when "_TempDir" was not free)."""
        self.restore_temp()
        self.remove(self.work_dir)
        for sibling in self.temp.glob("_TempDir.*"):
            self.remove(sibling)

    # --- other registry values ---

    def reg_value(self, key: str, name: str) -> Optional[Tuple[str, str]]:
        """(type, value) of a registry value as reg shows it, or None when it
        is not there."""
        result = self.run(REG, "query", key, "/v", name, timeout=60)
        if result.returncode != 0:
            return None
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            line = line.strip()
            if line.lower().startswith(name.lower()):
                rest = line[len(name):].split(None, 1)
                if rest and rest[0].startswith("REG_"):
                    return rest[0], rest[1] if len(rest) > 1 else ""
        return None

    def set_reg_value(self, key: str, name: str, kind: str, value: str) -> None:
        self._reg("add", key, "/v", name, "/t", kind, "/d", value, "/f")

    def override_reg_values(self, settings: Iterable[Tuple[str, str, str, str]]
                            ) -> Callable[[], None]:
        """Sets each (key, name, type, value); gives the function that puts
        back what was there before (or removes what was not)."""
        settings = list(settings)
        saved = [(key, name, self.reg_value(key, name)) for key, name, _, _ in settings]
        for key, name, kind, value in settings:
            self.set_reg_value(key, name, kind, value)

        def restore() -> None:
            for key, name, before in reversed(saved):
                if before is None:
                    self._reg("delete", key, "/v", name, "/f")
                else:
                    kind, value = before
                    # reg shows a DWORD in hex and takes it back in decimal.
                    if kind == "REG_DWORD":
                        value = str(int(value, 0))
                    self.set_reg_value(key, name, kind, value)
        return restore

    # --- a case ---

    def begin_case(self, test) -> Path:
        """The usual start of a whole-run case: the prefix's own temp folder without a
        work folder (again when the case ends), the system folder's engine library put
        back when it ends, and a fresh output folder named after the case, which it gives."""
        self.reset_temp()
        test.addCleanup(self.reset_temp)
        library = self.preserved(self.system32 / "Dunzip32.dll")
        library.__enter__()
        test.addCleanup(library.__exit__, None, None, None)
        case_dir = self.out / test.id().rsplit(".", 1)[-1]
        self.remove(case_dir)
        case_dir.mkdir(parents=True)
        return case_dir

    # --- the disk ---

    @staticmethod
    def remove(path: Path) -> None:
        """Removes a file, a link (never its target) or a folder tree."""
        path = Path(path)
        if path.is_symlink() or path.is_file():
            path.unlink()
        elif path.is_dir():
            shutil.rmtree(path)

    @contextlib.contextmanager
    def preserved(self, path: Path):
        """Puts a file back as it was (or removes it when it was missing) afterwards."""
        path = Path(path)
        saved = tempfile.mkdtemp(prefix="sfx-preserved-")
        copy = Path(saved) / "copy"
        existed = path.exists() or path.is_symlink()
        if existed:
            if path.is_dir() and not path.is_symlink():
                shutil.copytree(path, copy, symlinks=True)
            else:
                shutil.copy2(path, copy, follow_symlinks=False)
        try:
            yield path
        finally:
            self.remove(path)
            if existed:
                if copy.is_dir() and not copy.is_symlink():
                    shutil.copytree(copy, path, symlinks=True)
                else:
                    shutil.copy2(copy, path, follow_symlinks=False)
            shutil.rmtree(saved)

    @staticmethod
    def find_nocase(folder: Path, name: str) -> Optional[Path]:
        """The entry of `folder` whose name matches `name` ignoring case, as Windows does."""
        folder = Path(folder)
        if not folder.is_dir():
            return None
        for entry in folder.iterdir():
            if entry.name.lower() == name.lower():
                return entry
        return None

    @staticmethod
    def tree(folder: Path) -> Dict[str, bytes]:
        """Every file under `folder` (relative path -> contents); folders as None."""
        folder = Path(folder)
        result = {}
        for path in sorted(folder.rglob("*")):
            rel = path.relative_to(folder).as_posix()
            result[rel] = None if path.is_dir() and not path.is_symlink() else (
                path.read_bytes() if path.is_file() else b"->link")
        return result

    # --- windows ---

    def screenshot(self, name: str) -> Optional[Path]:
        """The whole virtual screen as out/name.png, for a person to look at."""
        target = self.out / f"{name}.png"
        result = subprocess.run(["import", "-window", "root", str(target)],
                                capture_output=True, timeout=30)
        return target if result.returncode == 0 else None

    def dismiss_box(self, caption: str, exe: Optional[str] = None, timeout: float = 120,
                    shot: Optional[str] = None, at_box=None) -> Optional[str]:
        """Finds the message box with this caption, reads its message, lets
        `at_box()` look meanwhile (the run stands while the box is up), takes
        the picture `shot`, presses OK. Gives the message, or None when no box
        with a message came within `timeout` seconds (a bound, not a pace)."""
        deadline = time.monotonic() + timeout
        texts = []
        while not texts and time.monotonic() < deadline:
            # The box exists a moment before its text is filled in.
            box = self.ui.wait(caption, exe=exe, timeout=max(1.0, deadline - time.monotonic()))
            if box is None:
                return None
            texts = [c["text"] for c in box["children"]
                     if c["class"].lower() == "static" and c["text"]]
            if not texts:
                time.sleep(0.1)
        if not texts:
            return None
        if at_box:
            at_box()
        if shot:
            self.screenshot(shot)
        self.press_until_gone(caption, "OK", exe=exe)
        return "\n".join(texts)

    def press_until_gone(self, caption: str, button: str, exe: Optional[str] = None,
                         attempts: int = 3, patience: float = 30) -> None:
        """Presses the button, and again (said on stderr) while the window
        still stands `patience` seconds later: the press is a message posted
        to the button, and a second one after the window went finds nothing."""
        for attempt in range(1, attempts + 1):
            pressed = self.ui.press(caption, button, exe=exe)
            deadline = time.monotonic() + patience
            while time.monotonic() < deadline:
                if self.ui.wait(caption, exe=exe, timeout=0) is None:
                    return
                time.sleep(0.5)
            print(f"the {caption!r} window still stands {patience:.0f} s after press "
                  f"{attempt} of {button!r} (wininspect press: {pressed})",
                  file=sys.stderr, flush=True)

    def dismiss_error_box(self, exe: Optional[str] = None, timeout: float = 120,
                          shot: Optional[str] = None) -> Optional[str]:
        """The stub's "Application Error" box (dismiss_box)."""
        return self.dismiss_box("Application Error", exe, timeout, shot)

    def run_to_box(self, program: Path, caption: str, at_box=None, shot: Optional[str] = None,
                   timeout: float = 120, **start):
        """Runs `program` (start's keywords) to a box with this caption,
        dismisses it (dismiss_box) and waits for the end. Gives the message
        (None when no box came) and the exit code (None when the run had not
        ended then; it is killed)."""
        process = self.start(program, **start)
        try:
            message = self.dismiss_box(caption, Path(program).name, timeout, shot, at_box)
            code = process.wait(timeout) if message is not None else process.poll()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return message, code
