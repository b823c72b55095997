"""Holds of a run at a point the test chooses, without a timer: the
status-line hook's pauses (tests/win/statuslog)."""

import time
from pathlib import Path


class StatusLog:
    """tests/win/statuslog in place while the block runs: every status text
    that a stub started meanwhile sets (`texts`, repeats of one text folded),
    and a stop of the stub at each pause point in turn (StatusLogHook.cpp:
    "TEXT", "bar:100", "shown:TEXT"): `wait_paused` returns once the stub
    stands at the next one, `resume` lets it go on.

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
        self.setter = self.sb.start(self.sb.tool("statuslog"), *args)
        try:
            if not self._await(f"{self.name}.ready", self.setter, 180):
                raise AssertionError(f"the status-line hook was not installed "
                                     f"(statuslog: {self.setter.poll()})")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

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
            raise AssertionError(f"the stub did not stop at {point!r} (texts: {self.texts})")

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
