"""Text beyond ASCII in whole runs of the real stub under wine: an installer
packed by sfxpack with Korean, Japanese, Cyrillic and emoji message lines and
caption, a program named 설치.exe, and arguments in those scripts, run under the
ANSI code pages 1252, 932 and 949. The window shows the text as given, the
program starts and receives its arguments intact, whatever the code page.

For the pictures (test output folder, unicode-<code page>.png), the prefix
draws window frames itself and links the window's fonts to fonts with Hangul,
Japanese and emoji glyphs, as Windows' own font links do; both settings are
put back afterwards.
"""

import json
import subprocess
import unittest
from pathlib import Path

from harness import Hold, RunCase

PROGRAM = "\uc124\uce58.exe"  # 설치.exe
CAPTION = "\uc124\uce58 \u30d7\u30ed\u30b0\u30e9\u30e0 \u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430"
LINES = [
    "\ud55c\uad6d\uc5b4: \uc124\uce58 \ud30c\uc77c\uc744 \uc555\ucd95 \ud574\uc81c\ud569\ub2c8\ub2e4.",
    "\u65e5\u672c\u8a9e: \u30d5\u30a1\u30a4\u30eb\u3092\u5c55\u958b\u3057\u3066\u3044\u307e\u3059\u3002",
    "\u0420\u0443\u0441\u0441\u043a\u0438\u0439: \u0440\u0430\u0441\u043f\u0430\u043a\u043e\u0432\u043a\u0430 \u0444\u0430\u0439\u043b\u043e\u0432.",
    "Emoji: \U0001f4e6 \u2192 \U0001f4bb \U0001f600",
]
ARGUMENTS = ["\u043f\u0440\u0438\u0432\u0435\u0442", "\u65e5\u672c\u8a9e", "\ud55c\uae00",
             "\U0001f600"]
LOCALES = [("en_US.UTF-8", 1252), ("ja_JP.UTF-8", 932), ("ko_KR.UTF-8", 949)]
FONTS = "NanumGothic.ttf,NanumGothic\\0VL-Gothic-Regular.ttf,VL Gothic\\0Symbola_hint.ttf,Symbola"
PRESERVED_SETTINGS = [
    (r"HKCU\Software\Wine\X11 Driver", "Decorated", "REG_SZ", "N"),
    (r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink", "MS Sans Serif",
     "REG_MULTI_SZ", FONTS),
    (r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink", "Tahoma",
     "REG_MULTI_SZ", FONTS),
]


class UnicodeEntryTest(RunCase):
    needs_sfxpack = True
    registry_settings = PRESERVED_SETTINGS

    def setUp(self):
        super().setUp()
        # The probe reports to its default place: the status line stays short for the picture.
        self.report = self.fresh_path(self.sb.drive_c / "probe-report.json")
        # A short path, as it shows in the launch status of the pictures.
        self.hold = Hold(self.sb, self.sb.drive_c / "probe-release", self)

    def installer(self) -> Path:
        # データ/файл.txt beside the program
        folder = self.write_folder(self.case_dir / "dir", {
            PROGRAM: self.probe, "\u30c7\u30fc\u30bf/\u0444\u0430\u0439\u043b.txt": "x"})
        options = ["--show-window", "--caption", CAPTION]
        for line in LINES:
            options += ["--message", line]
        return self.pack("setup.exe", folder, PROGRAM, *options,
                         args=f"{self.hold.arg} " + " ".join(ARGUMENTS))

    def test_text_beyond_ascii_in_every_code_page(self):
        exe = self.installer()
        for locale, code_page in LOCALES:
            with self.subTest(code_page=code_page):
                self.sb.reset_temp()
                self.sb.remove(self.report)
                (dump, memo), code = self.hold.run(exe, lambda: self.look_while_held(code_page),
                                                   locale=locale)
                self.assertEqual(dump["caption"], CAPTION)
                self.assertEqual(memo, "\r\n".join(LINES), self.sb.ui.last_errors)
                self.assertEqual(code, 0)
                report = json.loads(self.report.read_text(encoding="utf-8"))
                self.assertTrue(report["module"].endswith("\\" + PROGRAM), report["module"])
                self.assertEqual(report["argv"][-len(ARGUMENTS):], ARGUMENTS)
                self.assertIn("\u30c7\u30fc\u30bf\\\u0444\u0430\u0439\u043b.txt", report["files"])
                self.assert_folder_gone()

    def look_while_held(self, code_page):
        """The window while the probe holds the run at its launch, its
        picture, and the message box's text: an edit control keeps its text
        to itself, so it is asked of the control, which answers at its next
        look at its messages, once the probe (let go when the question waits
        in the queue) has ended. Gives the dump and the text."""
        dump = self.sb.ui.wait(CAPTION, exe="setup.exe", timeout=30)
        self.assertIsNotNone(dump, "no window while the run was held")
        self.picture(dump, f"unicode-{code_page}")
        memo = self.sb.ui.text(CAPTION, "Edit", exe="setup.exe", release=self.hold.release_path,
                               timeout=120)
        return dump, memo

    def picture(self, dump, name):
        """The screen, and the window alone cut out of it, for a person to look at."""
        shot = self.sb.screenshot(name + "-screen")
        if shot is None:
            return
        left, top, right, bottom = dump["window"]
        subprocess.run(["convert", str(shot), "-crop", f"{right - left}x{bottom - top}+{left}+{top}",
                        "+repage", str(self.sb.out / f"{name}.png")], check=True, timeout=30)


if __name__ == "__main__":
    unittest.main()
