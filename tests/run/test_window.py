"""The progress window of the real stub under wine, on a virtual screen.

Installers here carry the show-window flag. Nothing here races the window's
one-second timer or a sleep:

- The launched probe (tests/win/probe --hold) holds the run until the test
  lets it go: the stub waits for it, so the window stays as it is while
  the test reads it (wininspect dump needs no answer from the window's thread)
  and takes the picture of the launch status.
- The message box's text only the window's thread can give, when it next looks
  at its messages. wininspect asks while the probe holds the run and lets the
  probe go once the question is in the window's queue; the stub answers when
  it shows "Done!".
- tests/win/window/statwatch, started and ready before the stub, follows the
  status line and the bar from inside the prefix; where a state lasts only an
  instant it stops the window's thread at the window's next look at its
  messages and keeps it stopped until the test has taken its picture or
  pressed the close box. "Done!", after which the window closes at once, it
  asks for while the probe holds the run (as for the message box's text).
  What remains bounded by the stub's own pace is what comes before the first
  tick ("Status:", the close box pressed then) and the "Done!" of a failed
  extraction, which nothing holds: statwatch polls for those without pause.

Screenshots go to the test output folder.

For the pictures, the prefix draws window frames itself (no window manager
runs on the virtual screen) and links "MS Sans Serif" to a font with Hangul,
as Windows' own font links do; both settings are put back afterwards.
"""

import json
import sys
import os
import subprocess
import threading
import time
import unittest
from pathlib import Path

from harness import Hold, Payload, Sandbox, make_zip, pack_installer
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
    in the order they came. At each frozen state `on_frozen(text)` runs while
    the window's thread is stopped; the thread goes on once it returns."""

    def __init__(self, sb: Sandbox, folder: Path, freezes=(), on_frozen=None):
        self.sb, self.events = sb, []
        self.thaw, self.ask_file = folder / "thaw", folder / "ask"
        self.on_frozen = on_frozen
        sb.remove(self.thaw)
        sb.remove(self.ask_file)
        # It waits for the window as long as the stub may take to start on a busy machine.
        args = [WINE_LOADER, str(sb.tool("statwatch")), "--timeout", "180000",
                "--thaw", sb.win_path(self.thaw), "--ask", sb.win_path(self.ask_file)]
        for text in freezes:
            args += ["--freeze", text]
        self.args, self.errors = args, folder / "statwatch-stderr.txt"
        self.process = None

    def _start(self):
        self.events = []
        self.ready, self.asked = threading.Event(), threading.Event()
        with open(self.errors, "wb") as errors:
            self.process = subprocess.Popen(self.args, env=self.sb.wine_env(),
                                            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                            stderr=errors)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        try:
            for raw in self.process.stdout:
                event = json.loads(raw.decode("utf-8"))
                self.events.append(event)
                if "ready" in event:
                    self.ready.set()
                if "asked" in event:
                    self.asked.set()
                if "frozen" in event:
                    try:
                        if self.on_frozen:
                            self.on_frozen(event["frozen"])
                    finally:
                        self.thaw.touch()
        finally:
            self.ready.set()
            self.asked.set()

    def start(self, timeout=120, attempts=3):
        """Starts statwatch and returns once it looks for the window (the stub
        may start then). A statwatch that ends before that has touched
        nothing of the run, which has not begun: it is started again, and
        the failure shown on stderr."""
        for attempt in range(1, attempts + 1):
            self._start()
            if self.ready.wait(timeout) and self.process.poll() is None:
                return
            self.close()
            failure = (f"statwatch ended before it was ready (attempt {attempt}, exit code "
                       f"{self.process.returncode}, events {self.events}, "
                       f"stderr {self.errors.read_bytes()[-2000:]!r})")
            print(failure, file=sys.stderr, flush=True)
        raise AssertionError(failure)

    def ask(self, timeout=120):
        """While the run is held: has the status line asked for its text, and
        returns once the question waits in the window's queue. The answer, the
        state the window shows when it next looks at its messages, comes as
        the next text (and freezes there when it is one to freeze)."""
        self.ask_file.touch()
        if not self.asked.wait(timeout) or not any("asked" in e for e in self.events):
            raise AssertionError("statwatch did not ask the status line")

    def seen(self, text: str) -> bool:
        return text in self.texts

    def finish(self, timeout=60):
        self.process.wait(timeout)
        self.reader.join(timeout)

    def close(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(10)
        self.process.stdout.close()

    @property
    def texts(self):
        return [e["text"] for e in self.events if "text" in e and e["text"]]

    @property
    def missed(self):
        return [e["missed"] for e in self.events if "missed" in e]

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
        # A short path, as it shows in the launch status of the pictures.
        self.hold = Hold(sb, sb.drive_c / "probe-release", self)
        self.held_run = False

    # --- building and running ---

    def installer(self, extra_config=b"", archive=None, name="setup.exe", report=True,
                  hold=True) -> Path:
        """With `hold` the probe holds the run once it has started (run_shown
        lets it go). Without `report` the probe writes to its own default place, and
        the command in the status line stays short enough for a picture."""
        arg = f"--report {self.sb.win_path(self.report)}" if report else ""
        self.probe_report = self.report if report else self.sb.drive_c / "probe-report.json"
        self.sb.remove(self.probe_report)
        self.addCleanup(self.sb.remove, self.probe_report)
        self.held_run = hold
        if hold:
            arg = f"{arg} {self.hold.arg}".strip()
        self.command = f"install.exe {arg}".strip()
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

    def run_shown(self, exe: Path, locale=None, while_held=None, freezes=(), on_frozen=None):
        """Runs the stub with statwatch beside it. When the probe holds the
        run, `while_held()` runs once the probe has started, the watcher has
        seen the launch status and asked for the next one; the probe is
        released after it (or by it). Gives the watcher, what while_held
        gave, and the exit code."""
        self.hold.reset()
        watch = Watch(self.sb, self.case_dir, freezes=freezes, on_frozen=on_frozen)
        process = None
        held = None
        try:
            watch.start()
            process = self.sb.start(exe, locale=locale)
            if self.held_run:
                try:
                    self.wait_until(lambda: self.hold.held and watch.seen(self.launch_status()),
                                    process, "the probe to start and the launch status to show")
                    # The stub waits for the probe now, and shows "Done!" only
                    # for a moment after it: the question for it goes first.
                    watch.ask()
                    held = while_held() if while_held else None
                finally:
                    self.hold.release()
            code = process.wait(120)
            watch.finish()
        finally:
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
            watch.close()
        return watch, held, code

    @staticmethod
    def wait_until(condition, process, what: str, timeout=180):
        """Waits for an observable state; fails when the stub ends first or
        nothing shows in `timeout` seconds (a generous bound, not a pace)."""
        deadline = time.monotonic() + timeout
        while not condition():
            if process.poll() is not None:
                raise AssertionError(f"the stub ended (code {process.returncode}) before {what}")
            if time.monotonic() > deadline:
                raise AssertionError(f"no sign of {what} in {timeout} s")
            time.sleep(0.05)

    def dump(self, exe: Path) -> dict:
        """The window as it stands (it must be there: the probe holds the run)."""
        dump = self.sb.ui.wait("SelfExtract", exe=exe.name, timeout=30)
        self.assertIsNotNone(dump, "no window while the probe held the run")
        return dump

    @staticmethod
    def child(dump, cls, where=lambda c: True):
        found = [c for c in dump["children"] if c["class"].lower() == cls.lower() and where(c)]
        assert len(found) == 1, f"{len(found)} {cls} children in {dump['children']}"
        return found[0]

    def message_text(self, exe: Path, attempts=3) -> str:
        """The message box's text, asked while the probe holds the run; the
        probe is let go once the question waits in the window's queue. When
        wininspect ended without letting the probe go, the run still stands
        as it was: it is asked again (and the failure shown on stderr)."""
        for attempt in range(1, attempts + 1):
            text = self.sb.ui.text("SelfExtract", "Edit", exe=exe.name,
                                   release=self.hold.release_path, timeout=120)
            if text is not None or self.hold.release_path.exists():
                break
            print(f"wininspect text ended before it asked (attempt {attempt}): "
                  f"{self.sb.ui.last_errors!r}", file=sys.stderr, flush=True)
        self.assertIsNotNone(text, f"the window did not answer: {self.sb.ui.last_errors}")
        return text

    # --- cases ---

    def test_layout_scales_with_the_dpi(self):
        # At 96 DPI the figures are the layout's own; at 144 every edge is 1.5 times as far.
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                if dpi != 96:
                    self.set_dpi(dpi)
                exe = self.installer(name=f"setup-{dpi}.exe")
                watch, dump, code = self.run_shown(exe, while_held=lambda: self.dump(exe))
                self.assertEqual(code, 0)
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
                exe = self.installer(name=f"setup-{locale.split('.')[0]}.exe")
                _, text, code = self.run_shown(exe, locale=locale,
                                               while_held=lambda: self.message_text(exe))
                self.assertEqual(code, 0)
                self.assertEqual(text, "\r\n".join(DEFAULT_LINES))

    def test_message_lines_in_section_order(self):
        # Keys out of order; the values are ANSI text (é is 0xE9 in code page 1252).
        extra = "[Message]\r\nL3=Caf\xe9 first\r\nL1=second line\r\nL2=third line\r\n"
        exe = self.installer(extra_config=extra.encode("cp1252"))
        _, text, code = self.run_shown(exe, while_held=lambda: self.message_text(exe))
        self.assertEqual(code, 0)
        self.assertEqual(text, "Café first\r\nsecond line\r\nthird line")

    def test_status_texts_in_order_and_the_bar_kept(self):
        shots = {EXTRACTING: "extracting", DONE: "done"}
        exe = self.installer(report=False)

        def while_held():
            self.sb.screenshot("launching")
            return self.dump(exe)

        watch, dump, code = self.run_shown(exe, while_held=while_held, freezes=(EXTRACTING, DONE),
                                           on_frozen=lambda text: self.sb.screenshot(shots[text]))
        self.assertEqual(code, 0)
        self.assertEqual(watch.missed, [])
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
        exe = self.installer(archive=b"not a ZIP archive" * 20, hold=False)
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
        exe = self.installer(hold=False)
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
