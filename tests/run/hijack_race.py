"""What the hijack tests (test_hijack_*.py) share: the racing attacker, a
process of the same user (tests/win/probe/racer), and runs of an installer
that dismiss the boxes a refused run shows.

    with Racer(sb, case_dir, "copy", trigger, target, replacement) as racer:
        code, boxes = run_to_end(sb, exe)
    racer.result        # what got through, as the racer counted it
    code, texts = run_paused(sb, exe, "name", "bar:100", act)   # act() at the pause

HijackCase (a RunCase) adds the attacker's mark, and says which of the
installer's own program and the attacker's ran.

The racer waits until `trigger` exists, then attacks about every millisecond
until the test stops it; nothing of its timing decides a test: a hold the
attacker cannot get past makes every attempt fail, and an attempt that gets
in before the hold is caught by the check that follows it.
"""

import json
import time
from pathlib import Path
from typing import Callable, List, Optional, Tuple

from harness import RunCase, StatusLog

# The boxes of a run that was refused: start-up's error, the run's error.
BOX_CAPTIONS = ("Application Error", "Error")


class Racer:
    """The racer in one of its modes (racer.cpp) while the block runs; its
    result once the block has ended (or `stop()` was called)."""

    def __init__(self, sb, folder: Path, mode: str, trigger: Path, target: Path,
                 other) -> None:
        self.sb = sb
        self.stop_path = Path(folder) / f"racer-{mode}.stop"
        self.report = Path(str(self.stop_path) + ".json")
        self.args = [mode, sb.win_path(trigger), sb.win_path(self.stop_path),
                     sb.win_path(target), other if isinstance(other, str) else sb.win_path(other)]
        self.process = None
        self.result: Optional[dict] = None

    def __enter__(self) -> "Racer":
        for path in (self.stop_path, self.report):
            self.sb.remove(path)
        self.process = self.sb.start(self.sb.tool("racer"), *self.args)
        return self

    def stop(self) -> dict:
        if self.result is None:
            self.stop_path.write_bytes(b"")
            self.process.wait(180)
            self.result = json.loads(self.report.read_text())
        return self.result

    def __exit__(self, *exc) -> None:
        try:
            self.stop()
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()


def run_to_end(sb, exe: Path, timeout: float = 180, **start) -> Tuple[int, List[str]]:
    """Runs `exe` to its end, dismissing each box of BOX_CAPTIONS that it
    shows (a refused run shows one even when silent); gives the exit code and
    the boxes' messages."""
    process = sb.start(exe, **start)
    messages = []
    try:
        deadline = time.monotonic() + timeout
        while process.poll() is None:
            if time.monotonic() > deadline:
                raise AssertionError(f"{exe.name} did not end within {timeout} s")
            for caption in BOX_CAPTIONS:
                if sb.ui.wait(caption, exe=exe.name, timeout=0) is not None:
                    message = sb.dismiss_box(caption, exe.name)
                    if message is not None:
                        messages.append(message)
            time.sleep(0.2)
        return process.returncode, messages
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def entries_beside_work_folders(temp: Path) -> List[str]:
    """What the temp folder holds but work folders ("_TempDir", "_TempDir.N"):
    where a run may write, that is all."""
    return sorted(p.name for p in temp.iterdir()
                  if p.name != "_TempDir" and not p.name.startswith("_TempDir."))


def run_paused(sb, exe: Path, name: str, pause_at: str, act: Callable[[], object],
               timeout: float = 120) -> Tuple[int, List[str]]:
    """Runs `exe`, stopped at the status-line hook's `pause_at` while `act()`
    runs; gives the exit code and the status texts."""
    with StatusLog(sb, name, pause_at) as log:
        stub = sb.start(exe)
        try:
            log.wait_paused(stub)
            act()
            log.resume()
            code = stub.wait(timeout)
        finally:
            if stub.poll() is None:
                stub.kill()
                stub.wait()
    return code, log.texts


class HijackCase(RunCase):
    """RunCase with the attacker's side: `marker_path`, the marker program's
    file (for the racer to bring); for each case `mark`, the file that the
    marker writes (its last argument) when it runs; and which of the
    installer's program (the probe, whose report is `report`) and the
    attacker's ran."""

    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        cls.marker_path = cls.sb.tool("hostile_marker")

    def setUp(self) -> None:
        super().setUp()
        self.mark = self.case_dir / "replacement-ran.txt"

    def forget_runs(self) -> None:
        for path in (self.report, self.mark):
            self.sb.remove(path)

    def assert_own_program_ran(self, program: str = "setup.exe") -> None:
        self.assertFalse(self.mark.exists(), "the attacker's program ran")
        report = json.loads(self.report.read_text(encoding="utf-8"))
        self.assertEqual(report["module"].lower(),
                         (self.sb.win_path(self.sb.work_dir) + "\\" + program).lower())

    def assert_nothing_ran(self) -> None:
        self.assertFalse(self.mark.exists(), "the attacker's program ran")
        self.assertFalse(self.report.exists(), "something was launched")
