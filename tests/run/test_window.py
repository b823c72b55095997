"""The progress window of the real stub under wine, on a virtual screen.

Installers here carry the show-window flag. Nothing here races the window's
one-second timer or a sleep; every state the tests look at is held until
they have looked:

- The launched probe (tests/win/probe --hold) holds the run: the stub waits
  for it, so the window stays as it is while the test reads it (wininspect
  dump needs no answer from the window's thread) and takes the picture of
  the launch status.
- The message box's text only the window's thread can give, when it next
  looks at its messages. wininspect asks while the probe holds the run and
  lets the probe go once the question is in the window's queue; the stub
  answers when it shows "Done!".
- The status-line hook (tests/win/statuslog), in the stub's own thread,
  logs every status text in order and stops the thread at chosen points:
  before its first look at its messages (a close then waits in the queue
  ahead of the first tick), at the first progress report (a close then
  comes during the extraction), or once a state is on the screen (the
  pictures of the extraction and of "Done!").

Screenshots go to the test output folder.

For the pictures, the prefix draws window frames itself (no window manager
runs on the virtual screen) and links "MS Sans Serif" to a font with Hangul,
as Windows' own font links do; both settings are put back afterwards.
"""

import os
import subprocess
import sys
import unittest
from pathlib import Path

from harness import CONFIG_NAME, Hold, RunCase, StatusLog, launch_config, make_zip, run_steps

CAPTION = "SelfExtract"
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


class ProgressWindowTest(RunCase):
    fresh_library = True
    registry_settings = PRESERVED_SETTINGS

    def setUp(self):
        super().setUp()
        # A short path, as it shows in the launch status of the pictures.
        self.hold = Hold(self.sb, self.sb.drive_c / "probe-release", self)

    # --- building and running ---

    def installer(self, extra_config=b"", archive=None, name="setup.exe", report=True,
                  hold=True) -> Path:
        """With `hold` the probe holds the run once it has started. Without
        `report` the probe writes to its own default place, and the command
        in the status line stays short enough for a picture."""
        arg = f"--report {self.sb.win_path(self.report)}" if report else ""
        self.probe_report = self.fresh_path(
            self.report if report else self.sb.drive_c / "probe-report.json")
        if hold:
            arg = f"{arg} {self.hold.arg}".strip()
        self.command = f"install.exe {arg}".strip()
        if archive is None:
            # Several members, so that the bar moves in steps.
            members = {f"files/part{i:02}.bin": os.urandom(100_000) for i in range(30)}
            members["install.exe"] = self.probe
            archive = make_zip(members)
        return self.pack_payload(archive, launch_config("install.exe", arg) + extra_config,
                                 name=name, show_window=1)

    def launch_status(self) -> str:
        return f"Launch Exe Module[{self.command}], please wait..."

    def status_log(self, *pause_at: str) -> StatusLog:
        return StatusLog(self.sb, f"sfx-window-{self.case_dir.name}", *pause_at)

    def dump(self, exe: Path) -> dict:
        """The window as it stands (it must be there: the run is held)."""
        dump = self.sb.ui.wait(CAPTION, exe=exe.name, timeout=30)
        self.assertIsNotNone(dump, "no window while the run was held")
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
            text = self.sb.ui.text(CAPTION, "Edit", exe=exe.name, release=self.hold.release_path,
                                   timeout=120)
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
                dump, code = self.hold.run(exe, lambda: self.dump(exe))
                self.assertEqual(code, 0)
                self.assert_layout(dump, self.sb.ui.screen(), dpi)

    def set_dpi(self, dpi: int):
        restore = self.sb.override_reg_values(
            [(r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", str(dpi))])
        self.addCleanup(restore)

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
                text, code = self.hold.run(exe, lambda: self.message_text(exe), locale=locale)
                self.assertEqual(code, 0)
                self.assertEqual(text, "\r\n".join(DEFAULT_LINES))

    def test_message_lines_in_section_order(self):
        # Keys out of order; the values are ANSI text (é is 0xE9 in code page 1252).
        extra = "[Message]\r\nL3=Caf\xe9 first\r\nL1=second line\r\nL2=third line\r\n"
        exe = self.installer(extra_config=extra.encode("cp1252"))
        text, code = self.hold.run(exe, lambda: self.message_text(exe))
        self.assertEqual(code, 0)
        self.assertEqual(text, "Café first\r\nsecond line\r\nthird line")

    def test_status_texts_in_order_and_the_bar_kept(self):
        exe = self.installer(report=False)
        states = ("extracting", "launching", "done")
        pictures = {name: self.sb.out / f"{name}.png" for name in states}
        for picture in pictures.values():
            self.sb.remove(picture)

        def steps(process):
            # The first progress report on the screen: the bar part of the way.
            log.wait_paused(process)
            self.sb.screenshot("extracting")
            log.resume()
            self.hold.wait(process)
            self.sb.screenshot("launching")
            dump = self.dump(exe)
            self.hold.release()
            # "Done!" on the screen, the window about to go.
            log.wait_paused(process)
            self.sb.screenshot("done")
            log.resume()
            return dump

        with self.status_log(f"shown:{EXTRACTING}", f"shown:{DONE}") as log:
            dump, code = run_steps(self.sb, exe, steps, hold=self.hold)
        self.assertEqual(code, 0)
        self.assertEqual(log.texts, ["Status:", EXTRACTING, self.launch_status(), DONE])
        self.assertFalse(self.sb.work_dir.exists())
        # The bar as the pictures show it: its far end is filled like its
        # start once the last report said 100, and stays so at launch and done.
        x0, y0 = dump["client_origin"]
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

    def close_at(self, point: str, exe: Path):
        """Runs the stub, stopped at the status-line hook's `point` while the
        close box is pressed; gives whether the press was made, the exit
        code and the status texts."""
        def steps(process):
            log.wait_paused(process)
            closed = self.sb.ui.close(CAPTION, exe=exe.name)
            log.resume()
            return closed

        with self.status_log(point) as log:
            closed, code = run_steps(self.sb, exe, steps)
        return closed, code, log.texts

    def test_close_box_before_the_first_tick(self):
        # Stopped at its first status text, before it first looks at its
        # messages: the close waits in its queue ahead of any tick of the timer.
        exe = self.installer(hold=False)
        closed, code, texts = self.close_at("Status:", exe)
        self.assertTrue(closed)
        self.assertEqual(code, 0)
        self.assertEqual(texts, ["Status:"])
        self.assertFalse(self.report.exists(), "the run sequence ran")
        left = {name.lower() for name in self.sb.tree(self.sb.work_dir)}
        self.assertEqual(left, {CONFIG_NAME.lower()})

    def test_close_box_during_extraction(self):
        # Stopped at the first progress report; the close is taken at the look
        # at its messages that follows.
        exe = self.installer(hold=False)
        closed, code, texts = self.close_at(EXTRACTING, exe)
        self.assertTrue(closed)
        self.assertEqual(code, 0)
        # The window stayed to the end: the later states were set on it.
        self.assertEqual(texts, ["Status:", EXTRACTING, self.launch_status(), DONE])
        self.assertTrue(self.report.exists(), "the program was not launched")
        self.assertFalse(self.sb.work_dir.exists())


if __name__ == "__main__":
    unittest.main()
