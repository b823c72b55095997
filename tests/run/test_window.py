"""The progress window of the real stub under wine, on a virtual screen.

Installers here carry the show-window flag. The launched probe (tests/win/probe)
sleeps a moment, so that the launch status stays on screen for a picture.
tests/win/window/statwatch follows the status line and the bar from inside
the prefix and, where a state lasts only an instant, holds the window's
thread still for a screenshot. Screenshots go to the test output folder.

For the pictures, the prefix draws window frames itself (no window manager
runs on the virtual screen) and links "MS Sans Serif" to a font with Hangul,
as Windows' own font links do; both settings are put back afterwards.
"""

import json
import os
import subprocess
import threading
import unittest
from pathlib import Path

from harness import Payload, Sandbox, make_zip, pack_installer
from harness.sandbox import WINE_LOADER

CONFIG_NAME = "Self.cfg"
EXTRACTING = "Uncompressing... please wait..."
DONE = "Done!"
DEFAULT_LINES = [
    "압축해제후 실행합니다. ",
    "프로그램 설치관련 파일을 자동압축해제합니다.",
    "성공적으로 압축해제되면 자동실행됩니다.",
    "잠시만 기다려 주십시오.",
]
PRESERVED_SETTINGS = [
    (r"HKCU\Software\Wine\X11 Driver", "Decorated", "REG_SZ", "N"),
    (r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink", "MS Sans Serif",
     "REG_MULTI_SZ", "NanumGothic.ttf,NanumGothic"),
]
WS_MAXIMIZEBOX, WS_MINIMIZEBOX, WS_THICKFRAME = 0x10000, 0x20000, 0x40000
WS_SYSMENU, WS_CAPTION, WS_BORDER = 0x80000, 0xC00000, 0x800000
WS_HSCROLL, WS_VSCROLL, WS_TABSTOP = 0x100000, 0x200000, 0x10000
ES_MULTILINE, ES_AUTOHSCROLL, ES_READONLY, SS_SUNKEN = 0x4, 0x80, 0x800, 0x1000


class Watch:
    """statwatch running beside the stub: the status texts and bar positions
    in the order they came, a screenshot at each frozen state."""

    def __init__(self, sb: Sandbox, freezes=(), shots=None, on_frozen=None, freeze_ms=2000,
                 freeze_delay_ms=10):
        self.sb, self.events, self.shots = sb, [], shots or {}
        self.on_frozen = on_frozen
        args = [WINE_LOADER, str(sb.tool("statwatch")), "--freeze-ms", str(freeze_ms),
                "--freeze-delay", str(freeze_delay_ms)]
        for text in freezes:
            args += ["--freeze", text]
        self.process = subprocess.Popen(args, env=sb.wine_env(), stdout=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stdout:
            event = json.loads(raw.decode("utf-8"))
            self.events.append(event)
            text = event.get("frozen", event.get("text"))
            if "frozen" in event and self.on_frozen:
                self.on_frozen(text)
            # A state held by the probe's sleep needs no freeze.
            if text in self.shots and ("frozen" in event or text.startswith("Launch")):
                self.sb.screenshot(self.shots.pop(text))

    def finish(self, timeout=60):
        self.process.wait(timeout)
        self.reader.join(10)

    @property
    def texts(self):
        return [e["text"] for e in self.events if "text" in e and e["text"]]

    @property
    def screen(self):
        return next(e["screen"] for e in self.events if "screen" in e)

    @property
    def positions(self):
        return [e["pos"] for e in self.events if "pos" in e]


class ProgressWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.probe = cls.sb.tool_bytes("probe")
        cls.saved = [(key, name, cls.reg_query(key, name)) for key, name, _, _ in PRESERVED_SETTINGS]
        for key, name, kind, value in PRESERVED_SETTINGS:
            cls.reg("add", key, "/v", name, "/t", kind, "/d", value, "/f")

    @classmethod
    def tearDownClass(cls):
        for key, name, saved in cls.saved:
            if saved is None:
                cls.reg("delete", key, "/v", name, "/f")
            else:
                cls.reg("add", key, "/v", name, "/t", saved[0], "/d", saved[1], "/f")

    @classmethod
    def reg(cls, *args: str) -> str:
        result = subprocess.run([WINE_LOADER, "reg", *args], env=cls.sb.wine_env(),
                                capture_output=True, timeout=60)
        return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else ""

    @classmethod
    def reg_query(cls, key: str, name: str):
        """(type, value) of a registry value, or None when it is not there."""
        for line in cls.reg("query", key, "/v", name).splitlines():
            line = line.strip()
            if line.lower().startswith(name.lower()):
                rest = line[len(name):].split(None, 1)
                if rest and rest[0].startswith("REG_"):
                    return rest[0], rest[1] if len(rest) > 1 else ""
        return None

    def setUp(self):
        sb = self.sb
        sb.reset_temp()
        self.addCleanup(sb.reset_temp)
        # Each run installs this build's library: with an older one there, a
        # run would load its carried copy from the work folder instead.
        preserved = sb.preserved(sb.system32 / "Dunzip32.dll")
        preserved.__enter__()
        self.addCleanup(preserved.__exit__, None, None, None)
        sb.remove(sb.system32 / "Dunzip32.dll")
        self.case_dir = sb.out / self.id().rsplit(".", 1)[-1]
        sb.remove(self.case_dir)
        self.case_dir.mkdir(parents=True)
        self.report = self.case_dir / "report.json"

    # --- building and running ---

    def installer(self, sleep_ms=1500, extra_config=b"", archive=None, name="setup.exe",
                  report=True) -> Path:
        """Without `report` the probe writes to its own default place, and the
        command in the status line stays short enough for a picture."""
        arg = f"--sleep {sleep_ms}"
        if report:
            arg = f"--report {self.sb.win_path(self.report)} " + arg
        else:
            default_report = self.sb.drive_c / "probe-report.json"
            self.addCleanup(self.sb.remove, default_report)
        self.command = f"install.exe {arg}"
        config = f"[Launch]\r\nFile=install.exe\r\nARG={arg}\r\n".encode() + extra_config
        if archive is None:
            # Several members, so that the bar moves in steps.
            members = {f"files/part{i:02}.bin": os.urandom(100_000) for i in range(30)}
            members["install.exe"] = self.probe
            archive = make_zip(members)
        payload = Payload(config=(CONFIG_NAME, config), archive=("data.zip", archive),
                          show_window=1)
        return pack_installer(self.case_dir / name, payload)

    def launch_status(self) -> str:
        return f"Launch Exe Module[{self.command}], please wait..."

    def run_shown(self, exe: Path, locale=None, **watch_args):
        """Runs the stub with a watcher beside it; gives the watcher, the
        window's dump before the first tick and the exit code."""
        watch = Watch(self.sb, **watch_args)
        process = self.sb.start(exe, locale=locale)
        dump = None
        try:
            dump = self.dump_when_armed(exe.name)
            code = process.wait(90)
            watch.finish()
        finally:
            for p in (process, watch.process):
                if p.poll() is None:
                    p.kill()
                    p.wait()
        return watch, dump, code

    def dump_when_armed(self, exe_name: str):
        """The window's dump once it shows, before the first tick: then its
        thread waits for messages and answers for the message box's text at
        once. None when the run began first."""
        timeout = 20  # for the window to come up; then only while it stays
        while True:
            dump = self.sb.ui.wait("SelfExtract", exe=exe_name, timeout=timeout)
            if dump is None:
                return None
            timeout = 2
            texts = [c["text"] for c in dump["children"] if c["class"].lower() == "static"]
            if dump["visible"] and "Status:" in texts:
                return dump
            if texts and "Status:" not in texts:
                return None

    @staticmethod
    def child(dump, cls, where=lambda c: True):
        found = [c for c in dump["children"] if c["class"].lower() == cls.lower() and where(c)]
        assert len(found) == 1, f"{len(found)} {cls} children in {dump['children']}"
        return found[0]

    def message_text(self, dump) -> str:
        return self.child(dump, "Edit")["text"]

    # --- cases ---

    def test_layout_scales_with_the_dpi(self):
        # At 96 DPI the figures are the layout's own; at 144 every edge is 1.5 times as far.
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                if dpi != 96:
                    self.set_dpi(dpi)
                exe = self.installer(sleep_ms=300, name=f"setup-{dpi}.exe")
                watch, dump, code = self.run_shown(exe)
                self.assertEqual(code, 0)
                self.assertIsNotNone(dump, "the window did not show before the run began")
                self.assert_layout(dump, watch.screen, dpi)

    def set_dpi(self, dpi: int):
        key = r"HKCU\Control Panel\Desktop"
        saved = self.reg_query(key, "LogPixels")
        self.reg("add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
        if saved is None:
            self.addCleanup(self.reg, "delete", key, "/v", "LogPixels", "/f")
        else:
            self.addCleanup(self.reg, "add", key, "/v", "LogPixels", "/t", saved[0], "/d",
                            str(int(saved[1], 0)), "/f")

    def assert_layout(self, dump, screen, dpi):
        def scale(v):  # MulDiv's rounding
            return (v * dpi + 48) // 96

        def rect(x, y, w, h):  # edges scaled, so that neighbours still meet
            return [scale(x), scale(y), scale(x + w), scale(y + h)]

        self.assertEqual(dump["class"], "TSelfExtract")
        self.assertEqual(dump["client"], [0, 0, scale(451), scale(124)])
        style = int(dump["style"], 16)
        self.assertEqual(style & (WS_CAPTION | WS_SYSMENU), WS_CAPTION | WS_SYSMENU)
        self.assertEqual(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0)
        left, top, right, bottom = dump["window"]
        self.assertLessEqual(abs((left + right) - screen[0]), 1, f"not centred: {dump['window']}")
        self.assertLessEqual(abs((top + bottom) - screen[1]), 1, f"not centred: {dump['window']}")

        status = self.child(dump, "Static", lambda c: not int(c["style"], 16) & SS_SUNKEN)
        panel = self.child(dump, "Static", lambda c: int(c["style"], 16) & SS_SUNKEN)
        image = self.child(dump, "TSelfExtractImage")
        bar = self.child(dump, "msctls_progress32")
        memo = self.child(dump, "Edit")
        self.assertEqual(status["rect"], rect(0, 95, 451, 13))
        self.assertEqual(panel["rect"], rect(9, 9, 59, 32))
        self.assertEqual(bar["rect"], rect(0, 108, 451, 16))
        self.assertEqual(memo["rect"], rect(77, 9, 369, 75))
        # The bevel is the panel's 1-pixel frame: Image1 fills what is inside it.
        self.assertEqual(image["parent"], panel["hwnd"])
        panel_left, panel_top, panel_right, panel_bottom = panel["rect"]
        self.assertEqual(image["rect"],
                         [0, 0, panel_right - panel_left - 2, panel_bottom - panel_top - 2])
        memo_style = int(memo["style"], 16)
        self.assertEqual(memo_style & (ES_MULTILINE | ES_READONLY), ES_MULTILINE | ES_READONLY)
        self.assertEqual(memo_style & (WS_BORDER | WS_HSCROLL | WS_VSCROLL | WS_TABSTOP
                                       | ES_AUTOHSCROLL), 0)

    def test_built_in_lines_whatever_the_code_page(self):
        for locale in ("C.UTF-8", "ja_JP.UTF-8", "ko_KR.UTF-8"):
            with self.subTest(locale):
                exe = self.installer(sleep_ms=500, name=f"setup-{locale.split('.')[0]}.exe")
                _, dump, code = self.run_shown(exe, locale=locale)
                self.assertEqual(code, 0)
                self.assertIsNotNone(dump)
                self.assertEqual(self.message_text(dump), "\r\n".join(DEFAULT_LINES))

    def test_message_lines_in_section_order(self):
        # Keys out of order; the values are ANSI text (é is 0xE9 in code page 1252).
        extra = "[Message]\r\nL3=Caf\xe9 first\r\nL1=second line\r\nL2=third line\r\n"
        exe = self.installer(sleep_ms=500, extra_config=extra.encode("cp1252"))
        _, dump, code = self.run_shown(exe)
        self.assertEqual(code, 0)
        self.assertIsNotNone(dump)
        self.assertEqual(self.message_text(dump), "Café first\r\nsecond line\r\nthird line")

    def test_status_texts_in_order_and_the_bar_kept(self):
        shots = {EXTRACTING: "extracting", DONE: "done"}
        exe = self.installer(report=False)
        shots[self.launch_status()] = "launching"
        watch, dump, code = self.run_shown(exe, freezes=(EXTRACTING, DONE), shots=shots)
        self.assertEqual(code, 0)
        self.assertEqual(watch.texts, ["Status:", EXTRACTING, self.launch_status(), DONE])
        self.assertFalse(self.sb.work_dir.exists())
        # The bar as the pictures show it: its far end is filled like its
        # start once the last report said 100, and stays so at launch and done.
        x0, y0 = dump["client_origin"]
        pictures = {name: self.sb.out / f"{name}.png" for name in ("extracting", "launching", "done")}
        for name, picture in pictures.items():
            self.assertTrue(picture.is_file(), f"no {name} screenshot")
        fill = self.pixel(pictures["done"], x0 + 3, y0 + 116)
        filled = {name: self.pixel(picture, x0 + 447, y0 + 116) == fill
                  for name, picture in pictures.items()}
        self.assertEqual(filled, {"extracting": False, "launching": True, "done": True})
        # The window alone, for the user's guide (docs/screenshots).
        left, top, right, bottom = dump["window"]
        for name, picture in pictures.items():
            subprocess.run(["convert", str(picture), "-crop",
                            f"{right - left}x{bottom - top}+{left}+{top}", "+repage",
                            str(self.sb.out / f"window-{name}.png")], check=True, timeout=30)

    @staticmethod
    def pixel(picture: Path, x: int, y: int) -> str:
        result = subprocess.run(["convert", str(picture), "-format", f"%[pixel:p{{{x},{y}}}]",
                                 "info:"], capture_output=True, timeout=30, check=True)
        return result.stdout.decode().strip()

    def test_failed_extraction_goes_straight_to_done(self):
        exe = self.installer(archive=b"not a ZIP archive" * 20)
        watch, _, code = self.run_shown(exe)
        self.assertEqual(code, 103)  # 100 + the engine's code for "not a ZIP archive"
        # The status line's reason stands only until "Done!": test_failures
        # reads it through a hook; the watcher may or may not catch it.
        self.assertEqual([t for t in watch.texts if not t.startswith("Extraction failed: ")],
                         ["Status:", DONE])
        self.assertFalse(self.report.exists())
        self.assertFalse(self.sb.work_dir.exists())

    def close_when(self, state: str, exe: Path):
        """Runs the stub and presses the close box while the window is held at `state`."""
        closed = []

        def press_close(text):
            if text == state:
                closed.append(self.sb.ui.close("SelfExtract", exe=exe.name))

        return self.run_shown(exe, freezes=(state,), on_frozen=press_close), closed

    def test_close_box_before_the_first_tick(self):
        exe = self.installer()
        (watch, _, code), closed = self.close_when("Status:", exe)
        self.assertEqual(closed, [True])
        self.assertEqual(code, 0)
        self.assertEqual(watch.texts, ["Status:"])
        self.assertFalse(self.report.exists(), "the run sequence ran")
        left = {name.lower() for name in self.sb.tree(self.sb.work_dir)}
        self.assertEqual(left, {CONFIG_NAME.lower()})

    def test_close_box_during_extraction(self):
        exe = self.installer()
        (watch, _, code), closed = self.close_when(EXTRACTING, exe)
        self.assertEqual(closed, [True])
        self.assertEqual(code, 0)
        # The window stayed to the end: the watcher read the later states from it.
        self.assertEqual(watch.texts, ["Status:", EXTRACTING, self.launch_status(), DONE])
        self.assertTrue(self.report.exists(), "the program was not launched")
        self.assertFalse(self.sb.work_dir.exists())


if __name__ == "__main__":
    unittest.main()
