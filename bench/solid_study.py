"""The solid-payload study (docs/solid-payloads.md): what one LZMA stream over many members would
give and cost, against sfxpack's one stream per member. The tree is packed into a ZIP of stored
members (sorted, as sfxpack --dir orders them), which xz compresses as one stream of blocks of a
given size (each block on a thread of its own, its dictionary no larger than the block), with
and without the x86 branch filter; 7-Zip's solid .7z and one single-threaded xz stream stand for
the most a solid form gives. Compression on all CPUs; decompression (xz -d, multi-threaded over
the blocks) to /dev/null and into a file on disk, on all CPUs and on 2: wall, CPU, peak RSS.

    bench/solid_study.py TREE SCRATCH [--sfxpack SFXPACK --stub STUB --library LIB]

Prints a Markdown table. Needs xz (xz-utils 5.4, multi-threaded decompression) and 7zz; run it
with bench/run.sh's runstat built (build/bench/tools/runstat)."""

import argparse
import os
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402

MiB = 1 << 20


def stored_zip(tree, out):
    names = []
    for folder, _, files in os.walk(tree):
        for f in files:
            names.append(os.path.relpath(os.path.join(folder, f), tree).replace(os.sep, "/"))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for name in sorted(names):
            z.write(os.path.join(tree, name), name)


def timed(argv, threads, stdout=subprocess.DEVNULL, cwd=None):
    sample, err = measure.run(argv, threads, stdout=stdout, cwd=cwd)
    if sample.rc:
        raise RuntimeError(f"{argv[0]} failed: {err.strip()[:300]}")
    return sample


def main(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("tree")
    p.add_argument("scratch")
    p.add_argument("--sfxpack")
    p.add_argument("--stub")
    p.add_argument("--library")
    p.add_argument("--runstat", default=os.path.join(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))), "build", "bench", "tools", "runstat"))
    args = p.parse_args(argv)
    measure.RUNSTAT = args.runstat
    all_cpus = len(os.sched_getaffinity(0))
    os.makedirs(args.scratch, exist_ok=True)
    plain = os.path.join(args.scratch, "stored.zip")
    stored_zip(args.tree, plain)
    size_in = os.path.getsize(plain)
    rows = []

    def row(form, packed, pack, decode):
        cells = [form, f"{packed / 1e6:.2f}", f"{pack.wall:.1f}", f"{pack.cpu:.0f}",
                 f"{pack.rss_kib / 1024:.0f}"]
        for key in ("null all", "null 2", "file all", "file 2"):
            s = decode.get(key)
            cells.append(f"{s.wall:.2f} ({s.rss_kib / 1024:.0f})" if s else "")
        rows.append(cells)
        print("| " + " | ".join(cells) + " |", flush=True)

    def xz_form(label, block, filters):
        out = os.path.join(args.scratch, "stored.zip.xz")
        threads = ["-T0"] if block else ["-T1"]
        blocks = [f"--block-size={block}"] if block else []
        with open(out, "wb") as f:
            pack = timed(["xz", "-c", *threads, *blocks, *filters, plain], all_cpus, stdout=f)
        decode = {}
        for n in (all_cpus, 2):
            tag = "all" if n == all_cpus else "2"
            decode["null " + tag] = timed(["xz", "-dc", "-T0", out], n)
            target = os.path.join(args.scratch, "decoded.zip")
            with open(target, "wb") as f:
                subprocess.run(["sync"])
                decode["file " + tag] = timed(["xz", "-dc", "-T0", out], n, stdout=f)
            os.remove(target)
        row(label, os.path.getsize(out), pack, decode)
        os.remove(out)

    print(f"stored ZIP of {args.tree}: {size_in / 1e6:.1f} MB; {all_cpus} CPUs\n")
    print("| form | MB | pack s | pack CPU s | pack RSS MiB | decode to null, all CPUs s (RSS) "
          "| decode to null, 2 CPUs | decode to file, all CPUs | decode to file, 2 CPUs |")
    print("|---|---|---|---|---|---|---|---|---|")
    if args.sfxpack:
        out = os.path.join(args.scratch, "ours.exe")
        pack = timed([args.sfxpack, "-q", "-o", out, "--dir", ".", "--run", "setup.cmd",
                      "--stub", args.stub, "--library", args.library, "--method", "lzma"],
                     all_cpus, cwd=args.tree)
        decode = {}
        for n in (all_cpus, 2):
            dest = os.path.join(args.scratch, "out")
            subprocess.run(["rm", "-rf", dest])
            subprocess.run(["sync"])
            decode["file " + ("all" if n == all_cpus else "2")] = timed(
                [args.sfxpack, "--extract", out, dest], n)
            subprocess.run(["rm", "-rf", dest])
        listing = subprocess.run([args.sfxpack, "--list", out], capture_output=True,
                                 text=True).stdout
        fields = dict(line.split(": ", 1) for line in listing.splitlines() if ": " in line)
        row("sfxpack --method lzma (one stream per member; extracted into the tree)",
            int(fields["archive data size"]), pack, decode)
        os.remove(out)
    for block in (4 * MiB, 16 * MiB, 64 * MiB):
        dictionary = min(block, 64 * MiB)
        lzma2 = f"--lzma2=preset=9,dict={dictionary // MiB}MiB"
        xz_form(f"stored ZIP, xz blocks of {block // MiB} MiB", block, [lzma2])
        if block == 16 * MiB:
            xz_form(f"stored ZIP, xz blocks of {block // MiB} MiB, x86 filter", block,
                    ["--x86", lzma2])
    xz_form("stored ZIP, one xz stream of one block (-9, one thread)", 0, ["-9"])
    out = os.path.join(args.scratch, "solid.7z")
    pack = timed(["7zz", "a", "-t7z", "-mx9", "-bso0", "-bsp0", out, "."], all_cpus,
                 cwd=args.tree)
    decode = {}
    for n in (all_cpus, 2):
        dest = os.path.join(args.scratch, "out")
        subprocess.run(["rm", "-rf", dest])
        subprocess.run(["sync"])
        decode["file " + ("all" if n == all_cpus else "2")] = timed(
            ["7zz", "x", "-y", "-bso0", "-bsp0", "-o" + dest, out], n)
        subprocess.run(["rm", "-rf", dest])
    row("7zz -t7z -mx9 (solid; extracted into the tree)", os.path.getsize(out), pack, decode)
    os.remove(out)
    os.remove(plain)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
