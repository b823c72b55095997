"""Holds of a run at a point the test chooses, without a timer: the probe's
hold (tests/win/probe --hold) and the status-line hook's pauses
(tests/win/statuslog)."""

import sys
import time
from pathlib import Path
from typing import Optional


class Hold:
    """The probe started with `arg` holds once its report is written (the
    child of --child-report: once its parent has ended): it creates `held`
    and waits until `release` exists, and the installer that waits for it
    stands meanwhile. The test waits for the first (`wait`), looks at the
    installer as long as it needs and creates the second (`release`, or
    wininspect text --release). A case's cleanup lets the probe go, so that
    a failed case leaves nothing holding."""

    def __init__(self, sb, release: Path, test=None) -> None:
        self.sb = sb
        self.release_path = Path(release)
        self.held_path = self.release_path.with_name(self.release_path.name + ".held")
        self.reset()
        if test is not None:
            test.addCleanup(self.release)

    @property
    def arg(self) -> str:
        return f"--hold {self.sb.win_path(self.release_path)}"

    def reset(self) -> None:
        """Ready for the next run of the probe."""
        for path in (self.release_path, self.held_path):
            self.sb.remove(path)

    @property
    def held(self) -> bool:
        return self.held_path.exists()

    def wait(self, process=None, timeout: float = 300) -> None:
        """Returns once the probe holds; fails when `process` (the installer)
        ends first or nothing holds within `timeout` seconds (a bound for a
        broken run, not a pace)."""
        deadline = time.monotonic() + timeout
        while not self.held_path.exists():
            if process is not None and process.poll() is not None:
                raise AssertionError(f"the installer ended (code {process.returncode}) "
                                     "before its program held")
            if time.monotonic() > deadline:
                raise AssertionError(f"the program did not hold within {timeout} s")
            time.sleep(0.05)

    def release(self) -> None:
        self.release_path.parent.mkdir(parents=True, exist_ok=True)
        self.release_path.touch()

    def run(self, exe: Path, while_held, **start):
        """Runs `exe` (sb.start's keywords: locale, cwd, env) to its end;
        `while_held()` runs once the probe holds, and the probe is let go
        after it (or by it). Gives what while_held gave and the exit code."""
        self.reset()

        def steps(process):
            self.wait(process)
            try:
                return while_held()
            finally:
                self.release()

        return run_steps(self.sb, exe, steps, hold=self, **start)


def run_steps(sb, exe: Path, steps, hold: Optional[Hold] = None, timeout: float = 300,
              **start):
    """Starts `exe`, runs `steps(process)` and waits for the end; gives what
    the steps gave and the exit code. A run still there at the end (a case
    that failed) is let go (`hold`) and killed."""
    process = sb.start(exe, **start)
    try:
        result = steps(process)
        code = process.wait(timeout)
    finally:
        if hold is not None:
            hold.release()
        if process.poll() is None:
            process.kill()
            process.wait()
    return result, code


class StatusLog:
    """tests/win/statuslog in place while the block runs: every status text
    that a stub started meanwhile sets (`texts`, repeats of one text folded),
    and a stop of the stub at each pause point in turn (StatusLogHook.cpp:
    "TEXT", "bar:100", "shown:TEXT"): `wait_paused` returns once the stub
    stands at the next one, `resume` lets it go on. "refuse:create" makes the
    making of the progress window fail, with no pause.

        with StatusLog(sb, "case-name", "shown:Done!") as log:
            process = sb.start(exe)
            log.wait_paused(process)
            ...
            log.resume()
        log.texts
    """

    def __init__(self, sb, name: str, *pause_at: str) -> None:
        self.sb, self.name, self.pause_at = sb, name, list(pause_at)
        self.hook = sb.tool("statuslog").parent / "statuslog_hook.dll"
        self.log = Path(str(self.hook) + ".log")
        self.probe = sb.tool("probe")
        self.setter = None
        self.reached = 0
        self.resumed = 0

    def __enter__(self) -> "StatusLog":
        self.sb.remove(self.log)
        args = [self.sb.win_path(self.hook), self.name]
        for point in self.pause_at:
            args += ["--pause-at", point]
        errors = self.sb.out / f"{self.name}.statuslog-errors.txt"
        try:
            # statuslog says on stderr why it could not put the hooks in place;
            # one that gave up is started once more (said on stderr), one that
            # still runs is not.
            for attempt in range(2):
                self.sb.remove(errors)
                self.setter = self.sb.start(self.sb.tool("statuslog"), *args, errors_to=errors)
                if self._await(f"{self.name}.ready", self.setter, 180):
                    return self
                said = (errors.read_text(encoding="utf-8", errors="replace").strip()
                        if errors.exists() else "")
                if self.setter.poll() is None:
                    break
                if attempt == 0:
                    print(f"statuslog ended with code {self.setter.returncode} ({said}); "
                          f"started again", file=sys.stderr, flush=True)
            raise AssertionError(f"the status-line hook was not installed "
                                 f"(statuslog: {self.setter.poll()}; {said})")
        except BaseException:
            self.__exit__(None, None, None)
            raise

    def __exit__(self, *exc) -> None:
        # A stub stopped at a pause that the case did not resume goes on, and
        # the hooks go.
        while self.resumed < self.reached:
            self.resume()
        self.sb.run(self.probe, "--signal", f"{self.name}.quit", timeout=60)
        self.setter.wait(60)

    def _await(self, event: str, process, timeout: float) -> bool:
        """Waits for the event in short waits, so that a `process` that ends
        first is seen; the event is kept set by the hook or statuslog."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.sb.run(self.probe, "--await", event, "--timeout", "5000",
                           timeout=120).returncode == 0:
                return True
            if process is not None and process.poll() is not None:
                return False
        return False

    def wait_paused(self, process=None, timeout: float = 300) -> None:
        """Returns once the stub stands at the next pause point; fails when
        `process` (the stub) ends first or nothing comes in `timeout` s."""
        point = self.pause_at[self.reached]
        self.reached += 1
        if not self._await(f"{self.name}.{self.reached}.paused", process, timeout):
            ended = (f", ended with code {process.returncode}"
                     if process is not None and process.poll() is not None else "")
            if self.setter.poll() is not None:
                ended += f"; statuslog had ended with code {self.setter.returncode}"
            raise AssertionError(f"the stub did not stop at {point!r}{ended} "
                                 f"(texts: {self.texts})")

    def paused_or_ended(self, process, timeout: float = 300) -> bool:
        """Returns True once the stub stands at the next pause point, False
        when `process` (the stub) ends first, for a run that may or may not
        come to it; fails when neither happens in `timeout` s."""
        self.reached += 1
        if self._await(f"{self.name}.{self.reached}.paused", process, timeout):
            return True
        self.reached -= 1
        if process.poll() is None:
            raise AssertionError(f"the stub neither stopped at {self.pause_at[self.reached]!r} "
                                 f"nor ended (texts: {self.texts})")
        return False

    def resume(self) -> None:
        self.resumed += 1
        self.sb.run(self.probe, "--signal", f"{self.name}.{self.resumed}.resume", timeout=60)

    @property
    def texts(self) -> list:
        texts = []
        lines = self.log.read_text(encoding="utf-8").splitlines() if self.log.exists() else []
        for line in lines:
            if not texts or texts[-1] != line:
                texts.append(line)
        return texts
