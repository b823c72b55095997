"""Sizes of the shipped files: the stub and the engine library for Windows x86-64 (as built and
stripped of symbols), and the native packer and library for reference."""

import os
import shutil
import subprocess
import tempfile

KIB = 1024
# (label, build tree key, file, strip tool, goal in KiB or None)
PRODUCTS = (
    ("stub SelfExtract.exe (x86-64)", "win", "SelfExtract.exe", "x86_64-w64-mingw32-strip", 200),
    ("library Dunzip32.dll (x86-64)", "win", "Dunzip32.dll", "x86_64-w64-mingw32-strip", 200),
    ("native libdunzip.so", "host", "libdunzip.so", "strip", None),
    ("native sfxpack", "host", "sfxpack", "strip", None),
)


def _stripped_size(path, tool):
    if not shutil.which(tool):
        return None
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, os.path.basename(path))
        shutil.copy(path, copy)
        if subprocess.run([tool, "--strip-all", copy], capture_output=True).returncode:
            return None
        return os.path.getsize(copy)


def collect(host_build, win_build):
    trees = {"host": host_build, "win": win_build}
    found = []
    for label, tree, name, strip, goal in PRODUCTS:
        path = os.path.join(trees[tree], name)
        if not os.path.isfile(path):
            found.append({"label": label, "path": path, "bytes": None, "goal_kib": goal})
            continue
        found.append({"label": label, "path": path, "bytes": os.path.getsize(path),
                      "stripped": _stripped_size(path, strip), "goal_kib": goal})
    return found
