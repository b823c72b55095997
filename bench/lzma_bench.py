"""The LZMA bench: `sfxpack --dir --method lzma` beside the LZMA packers that vendors compare an
installer with, on the installer tree and the Windows binaries (corpora.LZMA). Packing: ours
(LZMA, and Deflate at its default for the choice of method) on all CPUs, 7-Zip's ZIP with LZMA
members at -mx9, 7-Zip's own solid format at -mx9 (what its installers carry) and xz -9 of a tar,
each into a file on disk: wall, CPU, peak RSS, size. Extraction, into a fresh folder on disk on
all CPUs and on 2: ours (`sfxpack --extract`) of our two archives and of 7-Zip's LZMA ZIP, and
7-Zip's `7zz x` of each archive. Started by bench.py."""

import os
import subprocess
from dataclasses import dataclass

import corpora
import measure
import packing


@dataclass(frozen=True)
class Packer:
    name: str
    template: tuple  # argv with {out}, {run}, run in the tree
    threads: int
    archive: str  # the file name its output is kept under, for the extraction
    zip_check: bool = True  # the output holds every file (zipfile; an installer too)
    reps: bool = True  # False: one run (a slow peer, for its size and one timing)


def packers(sfxpack, stub, library, all_cpus):
    ours = (sfxpack, "-o", "{out}", "--dir", ".", "--run", "{run}", "--stub", stub, "--library",
            library, "--threads", str(all_cpus), "--quiet")
    return [
        Packer(f"ours lzma {all_cpus} CPU", ours + ("--method", "lzma"), all_cpus, "ours-lzma.exe"),
        Packer(f"ours deflate {all_cpus} CPU", ours, all_cpus, "ours-deflate.exe"),
        Packer(f"7zz -tzip -mm=LZMA -mx9 {all_cpus} CPU",
               ("7zz", "a", "-tzip", "-mm=LZMA", "-mx9", "-bso0", "-bsp0", "{out}", "."),
               all_cpus, "7zz-lzma.zip"),
        Packer(f"7zz -t7z -mx9 {all_cpus} CPU",
               ("7zz", "a", "-t7z", "-mx9", "-bso0", "-bsp0", "{out}", "."), all_cpus,
               "7zz.7z", zip_check=False),
        # xz 5.4 packs one stream on one thread unless told otherwise.
        Packer("xz -9 of a tar, 1 CPU", ("sh", "-c", "tar -cf - . | xz -9 > \"$0\"", "{out}"), 1,
               "tar.xz", zip_check=False, reps=False),
    ]


@dataclass(frozen=True)
class Extractor:
    name: str
    template: tuple  # argv with {archive} and {dir}
    archive: str  # which packer's output


def extractors(sfxpack):
    ours = (sfxpack, "--extract", "{archive}", "{dir}")
    sevenzip = ("7zz", "x", "-y", "-bso0", "-bsp0", "-o{dir}", "{archive}")
    return [
        Extractor("ours, our LZMA installer", ours, "ours-lzma.exe"),
        Extractor("ours, our Deflate installer", ours, "ours-deflate.exe"),
        Extractor("ours, 7zz's LZMA zip", ours, "7zz-lzma.zip"),
        Extractor("7zz x, our LZMA zip", sevenzip, "ours-lzma.zip"),
        Extractor("7zz x, 7zz's LZMA zip", sevenzip, "7zz-lzma.zip"),
        Extractor("7zz x, 7zz's .7z", sevenzip, "7zz.7z"),
    ]


def archive_of_installer(installer, out, sfxpack):
    """Our installer's archive entry as a file of its own, for the tools that read plain ZIPs."""
    fields = packing.listing(installer, sfxpack)
    with open(installer, "rb") as f:
        f.seek(int(fields["archive data offset"]))
        data = f.read(int(fields["archive data size"]))
    with open(out, "wb") as f:
        f.write(data)


def run(corpus_info, sfxpack, stub, library, root, reps, thread_counts, log, remove, fresh):
    """Packs, then extracts, every LZMA corpus; answers the samples, the sizes and the failures."""
    all_cpus = max(thread_counts)
    pack_samples, extract_samples, sizes, failures = [], [], {}, []
    for corpus, info in corpus_info.items():
        if corpus not in corpora.LZMA:
            continue
        folder = os.path.join(root, corpus)
        fresh(folder)
        kept, failed = {}, set()
        log(f"LZMA: packing {corpus}")
        for rep in range(reps):
            for p in packers(sfxpack, stub, library, all_cpus):
                if (rep > 0 and not p.reps) or p.name in failed:
                    continue
                out = os.path.join(folder, "packing-" + p.archive)
                remove(out)
                subprocess.run(["sync"])
                argv = [a.format(out=out, run=corpora.LAUNCHER) for a in p.template]
                sample, err = measure.run(argv, p.threads, cwd=info["tree"])
                problem = f"exit {sample.rc}: {err.strip()[:200]}" if sample.rc else ""
                if not problem and p.archive not in kept:
                    if p.zip_check:
                        problem = packing.check_output(out, info["tree"])
                    if not problem:
                        sizes[f"{corpus}|{p.name}"] = (
                            packing.installer_archive_size(out, sfxpack)
                            if p.name.startswith("ours") else os.path.getsize(out))
                        kept[p.archive] = os.path.join(folder, p.archive)
                        os.replace(out, kept[p.archive])
                if problem:
                    failed.add(p.name)
                    failures.append({"corpus": corpus, "target": "disk", "threads": p.threads,
                                     "tool": "LZMA pack: " + p.name, "problem": problem})
                    log(f"  {p.name}: FAILED {problem}")
                    continue
                pack_samples.append({"corpus": corpus, "tool": p.name, "threads": p.threads,
                                     **sample.__dict__})
                remove(out)
        if "ours-lzma.exe" in kept:
            kept["ours-lzma.zip"] = os.path.join(folder, "ours-lzma.zip")
            archive_of_installer(kept["ours-lzma.exe"], kept["ours-lzma.zip"], sfxpack)
        expected = measure.tree_digest(info["tree"])
        for threads in sorted({min(2, all_cpus), all_cpus}):
            log(f"LZMA: extracting {corpus}, {threads} CPU(s)")
            verified = set()
            for rep in range(reps):
                for x in extractors(sfxpack):
                    if x.archive not in kept:
                        continue
                    dest = os.path.join(folder, "out")
                    fresh(dest)
                    subprocess.run(["sync"])
                    argv = [a.format(archive=kept[x.archive], dir=dest) for a in x.template]
                    sample, err = measure.run(argv, threads)
                    problem = f"exit {sample.rc}: {err.strip()[:200]}" if sample.rc else ""
                    if not problem and x.name not in verified:
                        problem = measure.compare(expected, measure.tree_digest(dest))
                        verified.add(x.name)
                    remove(dest)
                    if problem:
                        failures.append({"corpus": corpus, "target": "disk", "threads": threads,
                                         "tool": "LZMA extract: " + x.name, "problem": problem})
                        log(f"  {x.name}: FAILED {problem}")
                        continue
                    extract_samples.append({"corpus": corpus, "tool": x.name,
                                            "threads": threads, **sample.__dict__})
        remove(folder)
    return {"pack_samples": pack_samples, "extract_samples": extract_samples, "sizes": sizes,
            "tools": {p.name: " ".join(p.template) for p in packers(sfxpack, stub, library,
                                                                    all_cpus)}}, failures

