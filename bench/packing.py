"""Packing benchmark: our `sfxpack --dir` (on 1, 2 and all CPUs at its default level, and on 1
and all CPUs at the other levels asked for, 6 unless told) beside Info-ZIP's `zip -r -6` and `-9`, 7-Zip's `7zz a -tzip` and, for its size, `7zz a`
in 7-Zip's own format, packing the corpus trees into a file on disk. Started by bench.py."""

import os
import subprocess
import sys
import zipfile
from dataclasses import asdict, dataclass

import corpora
import measure

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@dataclass(frozen=True)
class PackTool:
    name: str  # as the report shows it
    template: tuple  # argv with {tree}, {out}, {run}; run in the tree
    threads: int  # the CPUs it runs on
    suffix: str = ".zip"
    check: bool = True  # its output is checked against the tree
    once: bool = False  # one run is enough (size only)

    def argv(self, tree, out, run):
        return [a.format(tree=tree, out=out, run=run) for a in self.template]


def stub_and_library(win_build, scratch):
    """The stub and library that ours packs: the Windows build's, else minimal PE files."""
    stub, library = (os.path.join(win_build, n) for n in ("SelfExtract.exe", "Dunzip32.dll"))
    if os.path.isfile(stub) and os.path.isfile(library):
        return stub, library
    sys.path.insert(0, os.path.join(REPO, "tests", "fixtures", "container"))
    from minimal_pe import minimal_pe
    os.makedirs(scratch, exist_ok=True)
    stub, library = os.path.join(scratch, "stub.exe"), os.path.join(scratch, "library.dll")
    for path, dll in ((stub, False), (library, True)):
        with open(path, "wb") as f:
            f.write(minimal_pe(dll=dll))
    return stub, library


def tools(sfxpack, stub, library, thread_counts, all_cpus, levels=(6,), all_cpu_levels=()):
    ours = (sfxpack, "-o", "{out}", "--dir", "{tree}", "--run", "{run}", "--stub", stub,
            "--library", library)
    found = [PackTool(f"ours {n} CPU", ours + ("--threads", str(n)), n) for n in thread_counts]
    found += [PackTool(f"ours level {level}, {n} CPU",
                       ours + ("--level", str(level), "--threads", str(n)), n)
              for level in levels for n in sorted({1, all_cpus} & set(thread_counts))]
    # Levels for the Deflate goal against 7zz -tzip, which is on all CPUs alone.
    found += [PackTool(f"ours level {level}, {all_cpus} CPU",
                       ours + ("--level", str(level), "--threads", str(all_cpus)), all_cpus)
              for level in all_cpu_levels if level not in levels]
    found += [
        PackTool("zip -6", ("zip", "-q", "-r", "-6", "{out}", "."), 1),
        PackTool("zip -9", ("zip", "-q", "-r", "-9", "{out}", "."), 1),
        PackTool(f"7zz -tzip {all_cpus} CPU", ("7zz", "a", "-tzip", "-bso0", "-bsp0", "{out}", "."),
                 all_cpus),
        PackTool(f"7zz 7z {all_cpus} CPU", ("7zz", "a", "-t7z", "-bso0", "-bsp0", "{out}", "."),
                 all_cpus, suffix=".7z", check=False, once=True),
    ]
    return found


def listing(installer, sfxpack):
    """sfxpack --list's fields of an installer."""
    text = subprocess.run([sfxpack, "--list", installer], capture_output=True, text=True).stdout
    return dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)


def installer_archive_size(installer, sfxpack):
    return int(listing(installer, sfxpack)["archive data size"])


def archive_size(tool, out, sfxpack):
    """The archive's bytes: for ours the archive entry inside the installer."""
    if not tool.name.startswith("ours"):
        return os.path.getsize(out)
    return installer_archive_size(out, sfxpack)


def check_output(out, tree):
    """'' when the archive holds every file of the tree with its size and CRC-32."""
    try:
        with zipfile.ZipFile(out) as z:  # an installer too: zipfile finds the archive in it
            found = {i.filename: (i.file_size, i.CRC) for i in z.infolist() if not i.is_dir()}
    except (OSError, zipfile.BadZipFile) as e:
        return f"not readable: {e}"
    return measure.compare(measure.tree_digest(tree), found)


def run(corpus_info, pack_tools, root, reps, sfxpack, log, remove):
    """Packs every corpus with every tool `reps` times, round-robin; answers the samples, the
    output sizes and the failures."""
    samples, sizes, failures = [], {}, []
    os.makedirs(root, exist_ok=True)
    for corpus, info in corpus_info.items():
        tree = info["tree"]
        run_file = corpora.LAUNCHER
        log(f"packing {corpus}")
        done, failed = set(), set()
        for rep in range(reps):
            for tool in pack_tools:
                if tool.once and rep > 0 or tool.name in failed:
                    continue
                out = os.path.join(root, "packed" + tool.suffix)
                remove(out)
                subprocess.run(["sync"])
                sample, err = measure.run(tool.argv(tree, out, run_file), tool.threads, cwd=tree)
                problem = f"exit {sample.rc}: {err.strip()[:200]}" if sample.rc else ""
                if not problem and tool.name not in done:
                    if tool.check:
                        problem = check_output(out, tree)
                    if not problem:
                        sizes[f"{corpus}|{tool.name}"] = archive_size(tool, out, sfxpack)
                    done.add(tool.name)
                if problem:
                    failed.add(tool.name)
                    failures.append({"corpus": corpus, "target": "disk", "threads": tool.threads,
                                     "tool": "pack: " + tool.name, "problem": problem})
                    log(f"  {tool.name}: FAILED {problem}")
                else:
                    samples.append({"corpus": corpus, "tool": tool.name, "threads": tool.threads,
                                    **asdict(sample)})
                remove(out)
    return samples, sizes, failures
