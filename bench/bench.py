"""Packing and extraction benchmark. Extraction: our `sfxpack --extract` beside Info-ZIP's
unzip, bsdtar, 7-Zip's 7zz, Python's zipfile and libzip, on the corpora of corpora.py, into a
fresh folder on disk and in /dev/shm, on 1, 2 and all CPUs, with the physical limits measured
in the same run. Packing: our `sfxpack --dir` beside zip and 7zz (packing.py).
Started by bench/run.sh, which builds what it needs first; see bench/README.md."""

import argparse
import datetime
import json
import os
import platform
import shlex
import shutil
import subprocess
import sys
import tempfile
from dataclasses import asdict, dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpora  # noqa: E402
import lzma_bench  # noqa: E402
import measure  # noqa: E402
import packing  # noqa: E402
import report  # noqa: E402
import sizes  # noqa: E402
import wholerun  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PY_EXTRACT = "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"


@dataclass(frozen=True)
class Tool:
    name: str
    template: tuple  # argv with {zip} and {dir}

    def argv(self, archive, dest):
        return [a.format(zip=archive, dir=dest) for a in self.template]


def peer_tools(tools_dir):
    return [
        Tool("unzip", ("unzip", "-q", "-o", "{zip}", "-d", "{dir}")),
        Tool("bsdtar", ("bsdtar", "-xf", "{zip}", "-C", "{dir}")),
        Tool("7zz", ("7zz", "x", "-y", "-bso0", "-bsp0", "-o{dir}", "{zip}")),
        Tool("zipfile", (sys.executable, "-c", PY_EXTRACT, "{zip}", "{dir}")),
        Tool("libzip", (os.path.join(tools_dir, "libzip_extract"), "{zip}", "{dir}")),
    ]


def check_ours(tool, scratch, log):
    """Ours takes part only when it extracts a small archive correctly; until the engine and
    the packer's --extract land, the table shows the peers alone."""
    src = os.path.join(scratch, "probe-src")
    os.makedirs(os.path.join(src, "a"), exist_ok=True)
    with open(os.path.join(src, "a", "b.txt"), "wb") as f:
        f.write(b"hello " * 1000)
    archive = os.path.join(scratch, "probe.zip")
    subprocess.run(["zip", "-q", "-r", archive, "a"], cwd=src, check=True)
    dest = os.path.join(scratch, "probe-out")
    os.makedirs(dest, exist_ok=True)
    try:
        sample, err = measure.run(tool.argv(archive, dest), 1)
    except OSError as e:
        sample, err = None, str(e)
    problem = err.strip() if not sample or sample.rc else measure.compare(
        measure.expected_digest(archive), measure.tree_digest(dest))
    shutil.rmtree(scratch, ignore_errors=True)
    if problem:
        log(f"ours ({' '.join(tool.template)}) left out: {problem[:200]}")
        return False
    return True


def remove(path):
    # rm is quicker than shutil.rmtree on 20,000 files, and deleting is slow here (ext4, discard).
    subprocess.run(["rm", "-rf", "--", path], check=True)


def fresh(path):
    remove(path)
    os.makedirs(path)


def ours_memory(corpus_info, ours, root):
    """Where ours's resident set comes from: anonymous memory, or the archive's mapped pages."""
    found = []
    for corpus, info in corpus_info.items():
        dest = os.path.join(root, "memory")
        fresh(dest)
        split = wholerun.memory_split(ours.argv(info["archive"], dest))
        remove(dest)
        found.append({"corpus": corpus, "archive_bytes": info["archive_bytes"], **split})
    return found


def machine_state():
    return {
        "when": datetime.datetime.now().isoformat(timespec="seconds"),
        "uptime": subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip(),
        "loadavg": os.getloadavg(),
    }


def machine_info():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((line.split(":", 1)[1].strip() for line in f
                          if line.startswith("model name")), "")
    except OSError:
        pass
    return {"cpus": len(os.sched_getaffinity(0)), "cpu_model": model,
            "kernel": platform.release(), "python": platform.python_version()}


class Bench:
    def __init__(self, args, log):
        self.args, self.log = args, log
        self.samples = []  # dicts: corpus, target, threads, tool, wall, cpu, rss_kib, rc
        self.limits = []  # dicts: corpus, target, threads, inflate_zlib, inflate_libdeflate, write
        self.failures = []

    def record(self, key, tool, sample):
        self.samples.append({**key, "tool": tool, **asdict(sample)})

    def run_tool(self, key, tool, archive, dest, expected, verify):
        fresh(dest)
        subprocess.run(["sync"])
        sample, err = measure.run(tool.argv(archive, dest), key["threads"])
        problem = f"exit {sample.rc}: {err.strip()[:200]}" if sample.rc else ""
        if not problem and verify:
            problem = measure.compare(expected, measure.tree_digest(dest))
        if problem:
            self.failures.append({**key, "tool": tool.name, "problem": problem})
            self.log(f"  {tool.name}: FAILED {problem}")
        else:
            self.record(key, tool.name, sample)
        remove(dest)

    def run_limits(self, key, archive, tree, dest):
        # Inflating every member in memory, then writing the inflated tree, on the same CPUs.
        fresh(dest)
        os.rmdir(dest)
        subprocess.run(["sync"])
        out = os.path.join(os.path.dirname(dest), "limits.json")
        with open(out, "w") as f:
            sample, err = measure.run(
                [self.args.limits_tool, key["archive"], str(key["threads"]), dest],
                key["threads"], stdout=f)
        if sample.rc:
            self.failures.append({**key, "tool": "limits", "problem": err.strip()[:200]})
        else:
            with open(out) as f:
                self.limits.append({**{k: key[k] for k in ("corpus", "target", "threads")},
                                    **json.load(f)})
        remove(dest)
        remove(dest + "-renamed")
        # Copying the extracted tree (cp is one thread whatever the CPUs).
        subprocess.run(["sync"])
        sample, err = measure.run(["cp", "-r", tree, dest], key["threads"])
        if not sample.rc:
            self.record(key, "copy tree", sample)
        remove(dest)

    def run(self, corpus_info, tools, targets, thread_counts):
        for corpus, info in corpus_info.items():
            expected = measure.expected_digest(info["archive"])
            for target, root in targets.items():
                verified = set()
                for threads in thread_counts:
                    key = {"corpus": corpus, "target": target, "threads": threads,
                           "archive": info["archive"]}
                    self.log(f"{corpus} -> {target}, {threads} CPU(s)")
                    for rep in range(self.args.reps):
                        # Round-robin over the tools, so a change of the machine's load during
                        # the run falls on every tool alike.
                        for tool in tools:
                            self.run_tool({k: key[k] for k in ("corpus", "target", "threads")},
                                          tool, info["archive"], os.path.join(root, tool.name),
                                          expected, tool.name not in verified)
                            verified.add(tool.name)
                        self.run_limits(key, info["archive"], info["tree"],
                                        os.path.join(root, "limits"))


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--quick", action="store_true", help="small corpora, 2 repetitions")
    p.add_argument("--reps", type=int, help="repetitions per tool and case (default 3, quick 2)")
    p.add_argument("--corpora", help="comma-separated subset of the corpora")
    p.add_argument("--targets", default="disk,shm", help="disk, shm or both")
    p.add_argument("--threads", help="comma-separated CPU counts (default 1,2,all)")
    p.add_argument("--tools", help="comma-separated subset of the tools")
    p.add_argument("--ours", help="command for ours, with {zip} and {dir} "
                                  "(default: HOST_BUILD/sfxpack --extract {zip} {dir})")
    p.add_argument("--cache", default=os.environ.get("SFX_BENCH_CACHE",
                                                     os.path.join(REPO, "build", "bench")))
    p.add_argument("--host-build", default=os.path.join(REPO, "build", "bench-host"))
    p.add_argument("--win-build", default=os.path.join(REPO, "build", "bench-win64"))
    p.add_argument("--results", default=os.path.join(REPO, "bench", "results"))
    p.add_argument("--prepare", action="store_true", help="make the corpora and stop")
    p.add_argument("--no-wine", action="store_true", help="skip the whole run under wine")
    p.add_argument("--no-pack", action="store_true", help="skip the packing benchmark")
    p.add_argument("--levels", default="6",
                   help="comma-separated levels that ours packs at beside its default, on 1 and "
                        "all CPUs (default 6; '' for none)")
    p.add_argument("--deflate-levels", default="8,9,10",
                   help="comma-separated levels that ours packs at on all CPUs alone, for the "
                        "Deflate goal against 7zz -tzip (default 8,9,10; '' for none)")
    p.add_argument("--no-lzma", action="store_true",
                   help="skip the LZMA bench (ours --method lzma beside 7-Zip and xz)")
    p.add_argument("--no-extract", action="store_true", help="skip the extraction benchmark")
    p.add_argument("--wine-reps", type=int, help="whole runs under wine (default 5, quick 2)")
    args = p.parse_args(argv)
    args.reps = args.reps or (2 if args.quick else 3)
    args.wine_reps = args.wine_reps or (2 if args.quick else 5)
    args.tools_dir = os.path.join(args.cache, "tools")
    args.limits_tool = os.path.join(args.tools_dir, "limits")
    measure.RUNSTAT = os.path.join(args.tools_dir, "runstat")
    return args


def main(argv):
    args = parse_args(argv)
    started = datetime.datetime.now()

    def log(text):
        print(f"[{(datetime.datetime.now() - started).seconds:5d} s] {text}", flush=True)

    before = machine_state()
    specs = corpora.QUICK if args.quick else corpora.FULL
    if args.corpora:
        wanted = args.corpora.split(",")
        specs = [s for s in specs if s.name in wanted or
                 any(t.tree_of == s.name for t in specs if t.name in wanted)]
    corpus_info = corpora.build(specs, os.path.join(args.cache, "quick" if args.quick else "full"),
                                log)
    if args.prepare:
        return 0
    if args.corpora:
        corpus_info = {k: v for k, v in corpus_info.items() if k in args.corpora.split(",")}
    pack_info = {k: corpus_info[k] for k in corpora.PACKED if k in corpus_info}
    corpus_info = {k: v for k, v in corpus_info.items() if v["archive"]}

    ours_template = (tuple(shlex.split(args.ours)) if args.ours else
                     (os.path.join(args.host_build, "sfxpack"), "--extract", "{zip}", "{dir}"))
    ours = Tool("ours", ours_template)
    tools = peer_tools(args.tools_dir)
    if check_ours(ours, tempfile.mkdtemp(prefix="sfx-bench-"), log):
        tools.insert(0, ours)
    if args.tools:
        tools = [t for t in tools if t.name in args.tools.split(",")]

    all_cpus = len(os.sched_getaffinity(0))
    thread_counts = ([all_cpus if t == "all" else int(t) for t in args.threads.split(",")]
                     if args.threads else sorted({1, min(2, all_cpus), all_cpus}))
    shm = tempfile.mkdtemp(prefix="sfx-bench-", dir="/dev/shm")
    disk = os.path.join(args.cache, "out")
    os.makedirs(disk, exist_ok=True)
    targets = {t: {"disk": disk, "shm": shm}[t] for t in args.targets.split(",")}

    bench = Bench(args, log)
    pack_samples, pack_sizes, pack_tools = [], {}, []
    lzma_result = None
    try:
        memory = []
        if not args.no_extract:
            bench.run(corpus_info, tools, targets, thread_counts)
            memory = ours_memory(corpus_info, ours, shm) if ours in tools else []
        if not args.no_pack:
            sfxpack = os.path.join(args.host_build, "sfxpack")
            stub, library = packing.stub_and_library(args.win_build,
                                                     os.path.join(args.cache, "pack-inputs"))
            levels = [int(v) for v in args.levels.split(",") if v]
            deflate_levels = [int(v) for v in args.deflate_levels.split(",") if v]
            pack_tools = packing.tools(sfxpack, stub, library, thread_counts, all_cpus, levels,
                                       deflate_levels)
            pack_samples, pack_sizes, failures = packing.run(
                pack_info, pack_tools, os.path.join(disk, "pack"), args.reps, sfxpack, log,
                remove)
            bench.failures += failures
        if not args.no_lzma:
            sfxpack = os.path.join(args.host_build, "sfxpack")
            stub, library = packing.stub_and_library(args.win_build,
                                                     os.path.join(args.cache, "pack-inputs"))
            lzma_result, failures = lzma_bench.run(pack_info, sfxpack, stub, library,
                                                   os.path.join(disk, "lzma"), args.reps,
                                                   thread_counts, log, remove, fresh)
            bench.failures += failures
        whole = wine_extract = None
        if not args.no_wine:
            whole = wholerun.run(args, corpus_info,
                                 [t for t in tools if t.name in ("ours", "unzip")], log)
            if not args.no_extract:
                wine_extract = wholerun.extractions(args, corpus_info,
                                                    ours if ours in tools else None, log)
    finally:
        shutil.rmtree(shm, ignore_errors=True)
    after = machine_state()

    result = {
        "machine": machine_info(), "before": before, "after": after,
        "quick": args.quick, "reps": args.reps, "threads": thread_counts,
        "corpora": {k: {f: v[f] for f in ("files", "bytes", "archive_bytes", "fingerprint")}
                    for k, v in {**corpus_info, **pack_info}.items()},
        "tools": {t.name: " ".join(t.template) for t in tools},
        "samples": bench.samples, "limits": bench.limits, "failures": bench.failures,
        "pack_tools": {t.name: " ".join(t.template) for t in pack_tools},
        "pack_samples": pack_samples, "pack_sizes": pack_sizes,
        "ours_memory": memory, "sizes": sizes.collect(args.host_build, args.win_build), "wholerun": whole,
        "wine_extract": wine_extract, "lzma": lzma_result,
    }
    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, "results.json"), "w") as f:
        json.dump(result, f, indent=1)
    markdown = report.markdown(result)
    with open(os.path.join(args.results, "results.md"), "w") as f:
        f.write(markdown)
    chart = report.chart(result, os.path.join(args.results, "extract.png"))
    print(markdown)
    log(f"results: {args.results}/results.md, results.json" + (f", {chart}" if chart else ""))
    return 1 if bench.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
