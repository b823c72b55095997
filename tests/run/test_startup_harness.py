"""The harness itself: paths, the temp folder setting, windows."""

import unittest

from harness import RunCase


class HarnessTest(RunCase):
    def test_temp_folder_is_set_and_restored(self):
        sb = self.sb
        before = sb.temp
        target = sb.drive_c / "harness temp"
        target.mkdir(exist_ok=True)
        self.addCleanup(sb.remove, target)
        sb.set_temp(target)
        self.addCleanup(sb.restore_temp)
        seen = sb.run(r"C:\windows\system32\cmd.exe", "/c", "echo %TEMP%").stdout.decode().strip()
        self.assertEqual(seen, sb.win_path(target))
        sb.restore_temp()
        self.assertEqual(sb.temp, before)


if __name__ == "__main__":
    unittest.main()
