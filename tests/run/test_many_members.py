"""Installers of thousands of members, through the real stub, shown and silent.

The stub hands the engine the quoted names of all members when they fit its
8,192-byte member list; 3,000 names of 24 characters already make 81,000
characters. Such an archive must extract whole all the same. The archive is
written at test time by Python's zipfile; the probe (install.exe) reports the
files it finds and then holds the stub at its launch until the test lets it
go, so that the test reads the work folder and the window at a point of its
own choosing rather than racing the run.
"""

import io
import json
import unittest
import zipfile

from harness import Hold, RunCase, launch_config
from harness.container import SHOW_WINDOW, SILENT

CAPTION = "SelfExtract"


def member_names(count):
    """`count` distinct names of 24 characters in a few folders."""
    return [f"d{i % 7}/sub{i % 13:02d}/file{i:07d}.dat" for i in range(count)]


def member_data(name):
    return name.encode() * 3


class ManyMembersTest(RunCase):
    def installer(self, names, show_window):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("install.exe", self.probe)
            for name in names:
                archive.writestr(name, member_data(name))
        self.hold = Hold(self.sb, self.case_dir / "release", self)
        arg = f"--report {self.sb.win_path(self.report)} {self.hold.arg}"
        return self.pack_payload(buffer.getvalue(), launch_config("install.exe", arg),
                                 archive_name="Payload.zip", show_window=show_window)

    def check_run(self, count, show_window):
        names = member_names(count)
        exe = self.installer(names, show_window)
        process = self.sb.start(exe)
        try:
            # The report is written before the probe holds.
            self.hold.wait(process, timeout=600)
            report = json.loads(self.report.read_text(encoding="utf-8"))
            # Held at the launch: everything is extracted, nothing removed yet.
            listed = {f.replace("\\", "/") for f in report["files"]}
            self.assertTrue(set(names) <= listed,
                            f"{len(set(names) - listed)} of {count} members missing")
            work = self.sb.work_dir
            wrong = [n for n in names if (work / n).read_bytes() != member_data(n)]
            self.assertEqual(wrong, [], "members extracted with other contents")
            visible = [w for w in self.sb.ui.list() if w.get("caption") == CAPTION]
            if show_window:
                window = self.sb.ui.wait(CAPTION, exe=exe.name)
                self.assertIsNotNone(window)
                texts = [c["text"] for c in window["children"]]
                self.assertTrue(any(t.startswith("Launch Exe Module[install.exe") for t in texts),
                                texts)
                self.sb.screenshot(self.case_dir.name)
            else:
                self.assertEqual(visible, [], "a silent installer showed its window")
            self.hold.release()
            code = process.wait(600)
        finally:
            self.hold.release()
            if process.poll() is None:
                process.kill()
            process.wait()
        self.assertEqual(code, 0)
        self.assertFalse(work.exists(), "the work folder was left behind")

    def test_3000_members_silent(self):
        self.check_run(3000, SILENT)

    def test_3000_members_shown(self):
        self.check_run(3000, SHOW_WINDOW)

    def test_20000_members_silent(self):
        self.check_run(20000, SILENT)

    def test_20000_members_shown(self):
        self.check_run(20000, SHOW_WINDOW)


if __name__ == "__main__":
    unittest.main()
