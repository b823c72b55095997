"""The whole run under wine, on the installer corpus: how long from starting the installer until
the program that it launches starts, and the stub's peak memory, beside our native extraction
and Info-ZIP's of the same archive in the same run. The launched program is a probe that
writes the system time as its first act; the same probe started directly under wine gives
wine's own cost of starting a program. And the Windows engine's extraction of each corpus
under wine (sfxpack.exe --extract, which drives Dunzip32.dll as the stub does), beside the
native engine's of the same archive: the Windows engine creates its files by another path."""

import os
import platform
import shutil
import statistics
import subprocess
import threading
import time

import measure

# FILETIME counts 100 ns ticks from 1601; Unix time counts from 1970.
FILETIME_UNIX_EPOCH = 116444736000000000
TIMER_MS, PAUSE_MS = 1000, 500
# Longer than any whole run of the corpus takes, even on one CPU.
RUN_TIMEOUT_S = 600


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class MemoryWatch:
    """Polls /proc while a process runs: its own peak resident set (VmHWM), and the largest sum
    of resident sets over it and its descendants (the stub and the program it launched)."""

    def __init__(self, pid):
        self.pid, self.own_kib, self.tree_kib = pid, 0, 0
        # Peaks of the process's anonymous memory and of its mapped files' resident pages: a
        # mapped archive counts in the resident set, yet it is page cache the system can drop.
        self.anon_kib, self.file_kib = 0, 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._poll, daemon=True)
        self._thread.start()

    @staticmethod
    def _status(pid, field):
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith(field + ":"):
                        return int(line.split()[1])
        except (OSError, ValueError):
            pass
        return 0

    def _tree(self):
        parents = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
                except (OSError, ValueError, IndexError):
                    pass
        tree, grew = {self.pid}, True
        while grew:
            more = {p for p, parent in parents.items() if parent in tree} - tree
            grew = bool(more)
            tree |= more
        return tree

    def _poll(self):
        while not self._stop.is_set():
            own = self._status(self.pid, "VmHWM")
            if own:
                self.own_kib = max(self.own_kib, own)
                self.anon_kib = max(self.anon_kib, self._status(self.pid, "RssAnon"))
                self.file_kib = max(self.file_kib, self._status(self.pid, "RssFile"))
            self.tree_kib = max(self.tree_kib,
                                sum(self._status(p, "VmRSS") for p in self._tree()))
            self._stop.wait(0.01)

    def stop(self):
        self._stop.set()
        self._thread.join()


class Wine:
    def __init__(self, repo, prefix, log):
        self.repo, self.prefix, self.log = repo, prefix, log
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("DISPLAY", None)
        # Without address-space randomisation, as the tests run wine (scripts/wine-env.sh): with
        # it, one start in thousands ends at once with exit code 1.
        self.loader = ["setarch", platform.machine(), "-R",
                       shutil.which("wine64") or "/usr/lib/wine/wine64"]

    def _shell(self, command):
        subprocess.run(["bash", "-c", f'source "{self.repo}/scripts/wine-env.sh"; {command}',
                        "bash", self.prefix], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(self):
        self._shell('sfx_wine_start "$1"')
        # The stub's window stays hidden; wine's null graphics driver needs no display. Without
        # the setting no window can be made, and every whole run fails. reg goes by its full
        # path: a bare name goes through wine's start.exe, which now and then fails to start it.
        for _ in range(3):
            set_driver = subprocess.run(
                [*self.loader, r"C:\windows\system32\reg.exe", "add", r"HKCU\Software\Wine\Drivers",
                 "/v", "Graphics", "/d", "null", "/f"], env=self.env, capture_output=True)
            if set_driver.returncode == 0:
                return
        said = (set_driver.stdout + set_driver.stderr).decode(errors="replace")
        raise RuntimeError(f"cannot set wine's null graphics driver: {said[-300:]}")

    def stop(self):
        self._shell('sfx_wine_stop "$1"')

    def timed(self, program, args, stamp):
        """Runs program under wine; returns (seconds until the probe's stamp, seconds until the
        process ended, peak own RSS KiB, peak tree RSS KiB, exit code, peak anonymous KiB,
        peak mapped-file KiB)."""
        if os.path.exists(stamp):
            os.remove(stamp)
        started_ns = time.time_ns()
        start = time.perf_counter()
        child = subprocess.Popen([*self.loader, program] + args, env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        watch = MemoryWatch(child.pid)
        try:
            # A run that fails shows a box that nobody here presses.
            rc = child.wait(RUN_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            child.kill()
            rc = child.wait()
            self.log(f"whole run under wine: {os.path.basename(program)} killed after "
                     f"{RUN_TIMEOUT_S} s")
        total = time.perf_counter() - start
        watch.stop()
        launched = None
        if os.path.exists(stamp):
            with open(stamp) as f:
                ticks = int(f.read().split()[0])
            launched = ((ticks - FILETIME_UNIX_EPOCH) * 100 - started_ns) / 1e9
        return launched, total, watch.own_kib, watch.tree_kib, rc, watch.anon_kib, watch.file_kib


def carriable_archive(corpus, probe, work):
    """The installer tree whole, under d/ with its own names, plus the probe as install.exe.
    Returns the archive and (files, bytes) it holds."""
    stage = os.path.join(work, "stage-whole-" + corpus["fingerprint"])
    archive = stage + ".zip"
    names = ["install.exe"] + [("d/" + n, n) for n in sorted(corpus["names"])]
    carried = (len(names), os.path.getsize(probe) + sum(
        os.path.getsize(os.path.join(corpus["tree"], o)) for _, o in names[1:]))
    if not os.path.exists(archive):
        shutil.rmtree(stage, ignore_errors=True)
        os.makedirs(os.path.join(stage, "d"))
        shutil.copy(probe, os.path.join(stage, "install.exe"))
        for name, original in names[1:]:
            os.makedirs(os.path.dirname(os.path.join(stage, name)), exist_ok=True)
            os.link(os.path.join(corpus["tree"], original), os.path.join(stage, name))
        listing = ["install.exe", "d/"] + [n for n, _ in names[1:]]
        subprocess.run(["zip", "-q", "-X", "-@", archive + ".tmp"], cwd=stage, check=True,
                       input="\n".join(listing).encode())
        os.replace(archive + ".tmp", archive)
        shutil.rmtree(stage)
    return archive, carried


def _row(label, values, rss_kib=None, note=""):
    return {"label": label, "median": statistics.median(values), "min": min(values),
            "rss_kib": rss_kib, "note": note}


def memory_split(argv):
    """Peak resident set of one run of argv, and its anonymous and mapped-file parts, in KiB."""
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    watch = MemoryWatch(child.pid)
    rc = child.wait()
    watch.stop()
    return {"rc": rc, "rss_kib": watch.own_kib, "anon_kib": watch.anon_kib,
            "file_kib": watch.file_kib}


def run(args, corpus_info, native, log):
    """native: the tools (ours, unzip) that extract the same archive natively, for comparison."""
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    stub = os.path.join(args.win_build, "SelfExtract.exe")
    library = os.path.join(args.win_build, "Dunzip32.dll")
    packer = os.path.join(args.host_build, "sfxpack")
    probe = os.path.join(args.tools_dir, "probe.exe")
    missing = [p for p in (stub, library, packer, probe) if not os.path.isfile(p)]
    if missing:
        return {"skipped": "missing " + ", ".join(missing)}
    if "installer" not in corpus_info:
        return {"skipped": "the installer corpus is not part of this run"}

    work = os.path.join(args.cache, "wine")
    os.makedirs(work, exist_ok=True)
    archive, carried = carriable_archive(corpus_info["installer"], probe, work)
    stamp = os.path.join(work, "launched.txt")
    config = os.path.join(work, "Self.cfg")
    with open(config, "w", newline="") as f:
        f.write(f"[Launch]\r\nFile=install.exe\r\nARG={windows_path(stamp)}\r\n")
    installer = os.path.join(work, "installer.exe")
    packed = subprocess.run([packer, "-o", installer, "--config", config, "--archive", archive,
                             "--stub", stub, "--library", library], capture_output=True, text=True)
    if packed.returncode:
        return {"skipped": f"sfxpack could not pack the installer: {packed.stderr.strip()[:200]}"}

    wine = Wine(repo, os.path.join(work, "prefix"), log)
    log("whole run under wine: starting the prefix's wineserver")
    wine.start()
    rows, notes = [], []
    try:
        # The stub installs the library only when none is there: start from the current build.
        installed = os.path.join(wine.prefix, "drive_c", "windows", "system32", "Dunzip32.dll")
        if os.path.exists(installed):
            os.remove(installed)
        wine.timed(probe, [windows_path(stamp)], stamp)  # warms wine and the cache
        wine.timed(installer, [], stamp)  # installs the library, warms the cache
        alone, runs = [], []
        for _ in range(args.wine_reps):
            alone.append(wine.timed(probe, [windows_path(stamp)], stamp))
            runs.append(wine.timed(installer, [], stamp))
        failed = [r for r in runs if r[0] is None or r[4] != 0]
        if failed:
            notes.append(f"{len(failed)} of {len(runs)} whole runs did not launch the probe "
                         f"or did not end with exit code 0 (exit codes {[r[4] for r in failed]})")
        good = [r for r in runs if r[0] is not None and r[4] == 0]
        wine_start = statistics.median(a[0] for a in alone if a[0] is not None)
        rows.append(_row("wine starts a program (the probe alone)",
                         [a[0] for a in alone if a[0] is not None]))
        if good:
            launch = [r[0] for r in good]
            fixed = (TIMER_MS + PAUSE_MS) / 1000
            rows.append(_row("installer start → launched program's start",
                             launch, max(r[2] for r in good),
                             f"{fixed:.1f} s of it are the 1,000 ms timer and the 500 ms pause; "
                             f"RSS: {max(r[5] for r in good) / 1024:.0f} MiB anonymous, "
                             f"{max(r[6] for r in good) / 1024:.0f} MiB mapped files"))
            rows.append(_row("the same without timer, pause and wine's start",
                             [v - fixed - wine_start for v in launch]))
            rows.append(_row("installer start → installer exit (with clean-up)",
                             [r[1] for r in good], max(r[3] for r in good),
                             "RSS: the stub and its launched program together"))
        all_cpus = len(os.sched_getaffinity(0))
        for tool in native:
            samples = []
            for _ in range(args.wine_reps):
                dest = os.path.join(work, "native-out")
                shutil.rmtree(dest, ignore_errors=True)
                os.makedirs(dest)
                subprocess.run(["sync"])
                sample, _ = measure.run(tool.argv(archive, dest), all_cpus)
                if sample.rc == 0:
                    samples.append(sample)
            shutil.rmtree(os.path.join(work, "native-out"), ignore_errors=True)
            if samples:
                rows.append(_row(f"native {tool.name} of the same archive ({all_cpus} CPUs)",
                                 [s.wall for s in samples], max(s.rss_kib for s in samples)))
    finally:
        wine.stop()
    total = len(corpus_info["installer"]["names"])
    notes.insert(0, f"The archive holds all {total} files of the installer corpus "
                    f"({carried[1] / 1e6:.0f} MB) and the probe.")
    notes.append(f"Peak RSS of a whole run is the stub process's own (VmHWM, polled every "
                 f"10 ms); {args.wine_reps} runs after one warm-up.")
    return {"rows": rows, "notes": notes}


def extractions(args, corpus_info, ours, log):
    """sfxpack.exe --extract under wine and the native `ours` on each corpus, on disk, all CPUs,
    round-robin; the first run under wine of each corpus is checked like every tool's."""
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    packer = os.path.join(args.win_build, "sfxpack.exe")
    library = os.path.join(args.win_build, "Dunzip32.dll")
    missing = [p for p in (packer, library) if not os.path.isfile(p)]
    if missing:
        return {"skipped": "missing " + ", ".join(missing)}
    if ours is None:
        return {"skipped": "the native engine is not part of this run"}
    work = os.path.join(args.cache, "wine")
    os.makedirs(work, exist_ok=True)
    wine = Wine(repo, os.path.join(work, "prefix"), log)
    log("extraction under wine: starting the prefix's wineserver")
    wine.start()
    all_cpus = len(os.sched_getaffinity(0))
    rows, notes = [], []
    dest = os.path.join(args.cache, "out", "wine-extract")
    wine_argv = ["env", f"WINEPREFIX={wine.prefix}", "WINEDEBUG=-all",
                 "WINEDLLOVERRIDES=mscoree,mshtml=", *wine.loader, packer, "--extract"]
    try:
        for corpus, info in corpus_info.items():
            archive = info["archive"]
            tools = [("sfxpack.exe --extract under wine",
                      wine_argv + [windows_path(archive), windows_path(dest)]),
                     ("ours natively", ours.argv(archive, dest))]
            samples = {label: [] for label, _ in tools}
            expected = measure.expected_digest(archive)
            log(f"{corpus} -> disk under wine, {all_cpus} CPUs")
            # One warm-up under wine: its first process after a start is slow.
            os.makedirs(dest, exist_ok=True)
            measure.run(tools[0][1], all_cpus)
            for rep in range(args.wine_reps):
                for label, argv in tools:
                    subprocess.run(["rm", "-rf", "--", dest], check=True)
                    os.makedirs(dest)
                    subprocess.run(["sync"])
                    sample, err = measure.run(argv, all_cpus)
                    problem = f"exit {sample.rc}: {err.strip()[:200]}" if sample.rc else ""
                    if not problem and rep == 0:
                        found = measure.tree_digest(dest)
                        problem = (measure.compare(measure.folded(expected), measure.folded(found))
                                   if argv is tools[0][1] else measure.compare(expected, found))
                    if problem:
                        notes.append(f"{corpus}, {label}: failed: {problem}")
                    else:
                        samples[label].append(sample)
            subprocess.run(["rm", "-rf", "--", dest], check=True)
            for label, _ in tools:
                got = samples[label]
                if got:
                    cpu = f"CPU {statistics.median(s.cpu for s in got):.2f} s"
                    rows.append(_row(f"{corpus}: {label} ({all_cpus} CPUs)",
                                     [s.wall for s in got], max(s.rss_kib for s in got),
                                     cpu + (" (not the wineserver's)" if label == tools[0][0]
                                            else "")))
    finally:
        wine.stop()
    notes.append(f"{args.wine_reps} runs of each after one warm-up under wine, into a fresh "
                 "folder on disk; wine's wineserver, one thread for every process of the "
                 "prefix, serves each file's creation, naming and closing.")
    return {"rows": rows, "notes": notes}
