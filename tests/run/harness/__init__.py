"""Whole-run test harness: the real stub under wine, real files, real windows.

Usage (a test file tests/run/test_<area>.py; ctest runs each such file with
``python3 -m unittest -v test_<area>`` and passes the build tree's paths in
the environment; see tests/run/CMakeLists.txt)::

    import unittest
    from harness import RunCase, launch_config, make_zip

    class StartupTest(RunCase):                      # harness/case.py
        def test_normal_run(self):
            exe = self.pack_payload(make_zip({"install.exe": self.probe}),
                                    launch_config("install.exe", "--exit 0"))
            result = self.sb.run(exe, timeout=60)
            self.assertEqual(result.returncode, 0)
            self.assert_folder_gone()

RunCase gives the class one Sandbox (``self.sb``: this build tree's wine
prefix) and each case the prefix's own temp folder without a work folder,
the system folder's Dunzip32.dll put back when the case ends, and a fresh
output folder ``self.case_dir`` with the probe's report path ``self.report``
in it; ``self.probe`` and ``self.marker`` are the tests' programs. Its
helpers: ``pack_payload`` (the harness's own container), ``pack`` and
``sfxpack``/``assertOk`` (the host tree's sfxpack), ``read_report``,
``assert_folder_gone``, ``captions_while_held``.

Cases that differ only in what is packed, what the machine holds and how
the run must end are rows of a table (harness/rows.py: Row, with_rows,
RowCase), one test method each, like libzip's regress/*.test files.

``pack_folder(exe, folder, "install.exe", "--pass-exit-code", args="/S")``
packs a folder with the host tree's sfxpack (SFX_SFXPACK), as a vendor does.

Paths: ``sb.temp`` (Unix path of the current %TEMP%), ``sb.work_dir``
(``sb.temp / "_TempDir"``), ``sb.system32``, ``sb.out`` (this test file's
output folder in the build tree), ``sb.stub``, ``sb.dunzip``, ``sb.sfxpack``,
``sb.tool("name")`` (a test program of the Windows tree, e.g. wininspect);
``sb.win_path(p)`` / ``sb.unix_path(w)`` convert.

A case (what RunCase.setUp does): ``sb.begin_case(self)`` resets the temp folder,
keeps the system folder's Dunzip32.dll as it was, and gives a fresh output folder.

Temp folder: ``sb.set_temp(unix_folder)`` points TEMP and TMP of HKCU\\Environment
at a folder (the next wine process reads them; no wineserver restart is
needed under wine 8), ``sb.restore_temp()`` puts back what was there.

Running: ``sb.run(exe, timeout=60, locale="ja_JP.UTF-8")`` waits and gives a
CompletedProcess (``returncode`` is the process's exit code modulo 256, as
Unix reports it); ``sb.start(exe)`` gives a Popen for tests that look at
windows meanwhile.

Holding a run where the test wants it, without a timer (harness/hold.py):
``hold = Hold(sb, sb.out / "release", self)`` and the probe started with
``hold.arg`` in its ARG; ``hold.wait(process)`` returns once the probe holds
(the installer waits for it meanwhile), ``hold.release()`` lets it go;
``result, code = hold.run(exe, while_held)`` does all three around a look.
``run_steps(sb, exe, steps)`` runs ``steps(process)`` while ``exe`` runs.
``with StatusLog(sb, name, "shown:Done!") as log:`` keeps the status-line
hook in place: ``log.texts`` are the status texts a stub started meanwhile
set, ``log.wait_paused(process)`` / ``log.resume()`` stop and free it at each
pause point in turn (``log.paused_or_ended(process)`` for a run that may end
before it comes to one).

Windows (needs a display; the harness starts its own Xvfb when DISPLAY is not
set): ``sb.ui.wait(caption, exe="setup.exe")`` gives the JSON dump of the
window (class, caption, window/client rectangles, style, children with class,
id, text, rect in the parent's client coordinates, visibility) or None;
``sb.ui.press(caption, "OK")``, ``sb.ui.key(caption)``, ``sb.ui.close(caption)``,
``sb.ui.cursor()``, ``sb.ui.list()``; ``sb.screenshot("name")`` writes
``sb.out / "name.png"``. ``sb.dismiss_box(caption, exe)`` reads a message
box, presses OK (again should the box stay) and gives its message text;
``sb.dismiss_error_box(exe)`` does so for the stub's "Application Error" box;
``message, code = sb.run_to_box(exe, caption)`` runs an installer to its box.

Tests of this folder share the prefix (its registry, temp folder and
system32); ctest runs each of them alone (RUN_SERIAL).
Leave what you change as you found it (``preserved``, ``restore_temp``).
"""

from .case import ARCHIVE_NAME, CONFIG_NAME, LIBRARY, RunCase
from .container import (Payload, container_bytes, launch_config, make_zip, pack_folder,
                        pack_installer, sfxpack_command, write_installer)
from .hold import Hold, StatusLog, run_steps
from .rows import (ABSENT, CARRIED_LIBRARY, EMPTY, FOLDER, GONE, KEEP, OURS, SAME, Row, RowCase,
                   Tool, with_rows)
from .sandbox import Sandbox

__all__ = ["ABSENT", "ARCHIVE_NAME", "CARRIED_LIBRARY", "CONFIG_NAME", "EMPTY", "FOLDER", "GONE",
           "Hold", "KEEP", "LIBRARY", "OURS", "Payload", "Row", "RowCase", "RunCase", "SAME",
           "Sandbox", "StatusLog", "Tool", "container_bytes", "launch_config", "make_zip",
           "pack_folder", "pack_installer", "run_steps", "sfxpack_command", "with_rows",
           "write_installer"]
