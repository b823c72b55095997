"""The windows of a program under test, seen through tests/win/tools/wininspect."""

import json
import subprocess
import sys
from typing import Optional


class Inspector:
    def __init__(self, sandbox) -> None:
        self._sb = sandbox
        self.last_errors = ""

    def _run(self, *args: str, timeout: float = 60) -> subprocess.CompletedProcess:
        return self._sb.run(self._sb.tool("wininspect"), *args, timeout=timeout)

    @staticmethod
    def _selector(caption: str, exe: Optional[str], timeout: float):
        args = ["--caption", caption, "--timeout", str(int(timeout * 1000))]
        if exe:
            args += ["--exe", exe]
        return args

    def wait(self, caption: str, exe: Optional[str] = None, timeout: float = 10) -> Optional[dict]:
        """Waits for a top-level window with this caption and gives its dump, or
        None. The dump asks the window nothing, so a busy program does not
        delay it; an edit control's text is None there (see `text`)."""
        result = self._run("dump", *self._selector(caption, exe, timeout), timeout=timeout + 30)
        if result.returncode != 0:
            return None
        return json.loads(result.stdout.decode("utf-8"))

    def text(self, caption: str, cls: str, exe: Optional[str] = None, release=None,
             timeout: float = 60) -> Optional[str]:
        """The text of the window's first child of class `cls`, as the control
        itself gives it (WM_GETTEXT), or None when it gave none within
        `timeout`. Only the control's thread can answer, when it next looks at
        its messages: with `release` (a path), that file is created once the
        question waits in the thread's queue, for a run held until then."""
        args = self._selector(caption, exe, timeout) + ["--class", cls]
        if release is not None:
            args += ["--release", self._sb.win_path(release)]
        result = self._run("text", *args, timeout=2 * timeout + 30)
        self.last_errors = (f"exit code {result.returncode}, "
                            f"{result.stderr.decode('utf-8', 'replace').strip()}")
        if result.returncode != 0:
            return None
        return json.loads(result.stdout.decode("utf-8"))

    def press(self, caption: str, button: str, exe: Optional[str] = None,
              timeout: float = 10) -> bool:
        """Clicks (BM_CLICK) the button with this text in the window."""
        args = self._selector(caption, exe, timeout) + ["--button", button]
        return self._run("press", *args, timeout=timeout + 30).returncode == 0

    def key(self, caption: str, vk: int = 0x0D, exe: Optional[str] = None,
            timeout: float = 10) -> bool:
        """Brings the window to the front and types a key (default Return)."""
        args = self._selector(caption, exe, timeout) + ["--vk", str(vk)]
        return self._run("key", *args, timeout=timeout + 30).returncode == 0

    def close(self, caption: str, exe: Optional[str] = None, timeout: float = 10) -> bool:
        """Sends the close command, as the close box does."""
        return self._run("close", *self._selector(caption, exe, timeout),
                         timeout=timeout + 30).returncode == 0

    def _report(self, command: str, attempts: int = 3):
        """What `wininspect COMMAND` prints (JSON). On a busy machine the
        program itself may now and then fail to start under wine and print
        nothing: it is run again (said on stderr) before the case fails."""
        for attempt in range(1, attempts + 1):
            result = self._run(command)
            try:
                return json.loads(result.stdout.decode("utf-8"))
            except ValueError:
                errors = result.stderr.decode("utf-8", "replace")[-300:]
                failure = (f"wininspect {command} printed no report "
                           f"(exit code {result.returncode}, {errors!r})")
                print(f"{failure}, attempt {attempt} of {attempts}", file=sys.stderr, flush=True)
        raise AssertionError(failure)

    def cursor(self) -> dict:
        """The current cursor: {"cursor": "wait" | "arrow" | "appstarting" | "other" | "none"}."""
        return self._report("cursor")

    def screen(self) -> list:
        """The screen's size [width, height] as programs in the prefix see it."""
        return self._report("screen")["screen"]

    def list(self) -> list:
        """The visible top-level windows."""
        return self._report("list")
