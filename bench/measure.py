"""Runs one command on a set of CPUs and measures it: wall time, CPU time of the process and
everything it waited for, and its peak resident set (wait4, through bench/tools/runstat)."""

import os
import statistics
import subprocess
import tempfile
import zlib
from dataclasses import dataclass


@dataclass
class Sample:
    wall: float  # seconds
    cpu: float  # user + system seconds
    rss_kib: int  # peak resident set of the largest process
    rc: int


def cpu_list(threads):
    """The first `threads` CPUs that this process may use, as taskset wants them."""
    cpus = sorted(os.sched_getaffinity(0))[:threads]
    return ",".join(map(str, cpus))


# bench/tools/runstat, built by bench/run.sh: forks, pins the CPUs and reads wait4's figures.
RUNSTAT = "runstat"


def run(cmd, threads, stdout=subprocess.DEVNULL, cwd=None):
    """Runs cmd on the first `threads` CPUs (every thread it starts inherits them)."""
    with tempfile.NamedTemporaryFile("r", prefix="runstat-") as figures:
        child = subprocess.run([RUNSTAT, cpu_list(threads), figures.name] + list(cmd),
                               stdout=stdout, stderr=subprocess.PIPE, cwd=cwd)
        line = figures.read().split()
    err = child.stderr.decode(errors="replace")
    if child.returncode or len(line) != 4:
        return Sample(0.0, 0.0, 0, child.returncode or 2), err
    wall, cpu, rss, rc = line
    return Sample(float(wall), float(cpu), int(rss), int(rc)), err


@dataclass
class Summary:
    median: float
    minimum: float
    cpu: float  # median
    rss_kib: int  # largest seen
    runs: int


def summarise(samples):
    walls = [s.wall for s in samples]
    return Summary(statistics.median(walls), min(walls), statistics.median(s.cpu for s in samples),
                   max(s.rss_kib for s in samples), len(samples))


def tree_digest(root):
    """{relative path: (size, CRC-32)} of every file below root."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            crc = 0
            with open(path, "rb") as f:
                while block := f.read(1 << 22):
                    crc = zlib.crc32(block, crc)
            found[os.path.relpath(path, root)] = (os.path.getsize(path), crc)
    return found


def expected_digest(archive):
    import zipfile
    with zipfile.ZipFile(archive) as z:
        return {i.filename: (i.file_size, i.CRC) for i in z.infolist() if not i.is_dir()}


def folded(digest):
    """The digest as a Windows file system holds it: names that differ only in letter case are
    one file, the last member of them written last (the corpora's names are ASCII)."""
    return {name.lower(): value for name, value in digest.items()}


def compare(expected, found):
    """'' when the trees match, else a short description of the first differences."""
    missing = sorted(set(expected) - set(found))
    extra = sorted(set(found) - set(expected))
    wrong = sorted(n for n in set(expected) & set(found) if expected[n] != found[n])
    problems = []
    for label, names in (("missing", missing), ("unexpected", extra), ("different", wrong)):
        if names:
            problems.append(f"{len(names)} {label} (e.g. {names[0]})")
    return "; ".join(problems)
