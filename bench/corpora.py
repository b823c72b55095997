"""The bench's corpora: trees of files already on this machine, chosen the same way every time,
copied into the cache and zipped once with Info-ZIP's zip (deflate, and stored for one tree)."""

import hashlib
import json
import os
import shutil
import stat
import re
import subprocess
import dataclasses
from dataclasses import dataclass

SOURCE_ROOTS = ("/usr/share", "/usr/lib", "/usr/include")
# zip -@ reads one name a line and every extractor must map the name the same way: plain names only.
PLAIN_PATH = re.compile(r"[A-Za-z0-9._+@,=~/-]+")


@dataclass(frozen=True)
class Bucket:
    files: int  # target number of files
    megabytes: int  # target total size
    min_size: int  # smallest file taken, bytes
    max_size: int  # largest file taken, bytes


@dataclass(frozen=True)
class CorpusSpec:
    name: str
    buckets: tuple
    stored: bool = False  # zip -0 instead of deflate
    tree_of: str = ""  # reuse another corpus's tree (the stored twin)


KiB, MiB = 1 << 10, 1 << 20
# An installer tree: many small files (scripts, resources), some DLLs, a few large data files.
INSTALLER = (Bucket(1300, 40, 1 * KiB, 256 * KiB), Bucket(185, 140, 256 * KiB, 4 * MiB),
             Bucket(15, 120, 4 * MiB, 40 * MiB))
FULL = (
    CorpusSpec("many-small", (Bucket(20000, 200, 256, 256 * KiB),)),
    CorpusSpec("few-large", (Bucket(40, 500, 4 * MiB, 64 * MiB),)),
    CorpusSpec("installer", INSTALLER),
    CorpusSpec("installer-stored", INSTALLER, stored=True, tree_of="installer"),
)

# Same shapes, a tenth of the size: a check that everything runs, not a measurement.
def _tenth(b):
    files, megabytes = max(2, b.files // 10), b.megabytes // 10
    return Bucket(files, megabytes, b.min_size, b.max_size)


QUICK = tuple(CorpusSpec(c.name, tuple(map(_tenth, c.buckets)), c.stored, c.tree_of) for c in FULL)


def _candidates(roots):
    """Regular files under the roots, in an order that depends only on their paths, so the same
    machine gives the same corpus every time while the picks spread over the whole tree."""
    found = []
    for root in roots:
        for folder, subfolders, names in os.walk(root):
            subfolders.sort()
            for name in names:
                path = os.path.join(folder, name)
                if not PLAIN_PATH.fullmatch(path):
                    continue
                try:
                    st = os.lstat(path)
                except OSError:
                    continue
                if stat.S_ISREG(st.st_mode) and os.access(path, os.R_OK):
                    found.append((hashlib.sha1(path.encode("utf-8", "surrogateescape")).digest(),
                                  path, st.st_size))
    found.sort()
    return [(path, size) for _, path, size in found]


def _select_bucket(bucket, candidates, taken):
    """Takes candidates in order while the running total stays within the size budget of the
    files taken so far, so that both the file count and the total size land near their targets."""
    per_file = (bucket.megabytes << 20) / bucket.files
    slack = min(bucket.max_size, 4 * per_file)
    picked, total = [], 0
    for path, size in candidates:
        if len(picked) >= bucket.files:
            break
        if path in taken or not bucket.min_size <= size <= bucket.max_size:
            continue
        if total + size > per_file * (len(picked) + 1) + slack:
            continue
        picked.append((path, size))
        total += size
    return picked


def select(spec, candidates):
    taken, picked = set(), []
    for bucket in spec.buckets:
        chosen = _select_bucket(bucket, candidates, taken)
        taken.update(path for path, _ in chosen)
        picked += chosen
    return picked


def _zip(tree, listing, archive, stored):
    if os.path.exists(archive):
        os.remove(archive)
    # -X: no extra fields (uid, times), -D would drop folder entries; installers keep them.
    subprocess.run(["zip", "-q", "-X", "-0" if stored else "-6", "-@", os.path.abspath(archive)],
                   cwd=tree, input="\n".join(listing).encode("utf-8", "surrogateescape"),
                   check=True)


def _folders_of(names):
    folders = set()
    for name in names:
        parts = name.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folders.add("/".join(parts[:i]) + "/")
    return sorted(folders)


def _describe(spec):
    return json.loads(json.dumps(dataclasses.asdict(spec)))


def build(specs, cache, log=print):
    """Makes (or reuses) every corpus below cache; returns {name: info} with the archive path,
    the tree, the file count and the total size."""
    os.makedirs(cache, exist_ok=True)
    candidates = None
    result = {}
    for spec in specs:
        folder = os.path.join(cache, spec.name)
        archive = os.path.join(folder, "archive.zip")
        manifest_path = os.path.join(folder, "manifest.json")
        tree = os.path.join(cache, spec.tree_of or spec.name, "tree")
        if os.path.exists(manifest_path) and os.path.exists(archive):
            with open(manifest_path) as f:
                manifest = json.load(f)
            if manifest.get("spec") == _describe(spec):
                result[spec.name] = manifest
                continue
        log(f"corpus {spec.name}: making it in {folder}")
        if not spec.tree_of:
            if candidates is None:
                candidates = _candidates(SOURCE_ROOTS)
            picked = select(spec, candidates)
            if os.path.exists(folder):
                shutil.rmtree(folder)
            for path, _ in picked:
                target = os.path.join(tree, path.lstrip("/"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy2(path, target)
            names = [path.lstrip("/") for path, _ in picked]
        else:
            names = result[spec.tree_of]["names"]
        os.makedirs(folder, exist_ok=True)
        _zip(tree, _folders_of(names) + sorted(names), archive, spec.stored)
        total = sum(os.path.getsize(os.path.join(tree, n)) for n in names)
        manifest = {
            "spec": _describe(spec), "archive": archive, "tree": tree, "names": sorted(names),
            "files": len(names), "bytes": total, "archive_bytes": os.path.getsize(archive),
            "fingerprint": hashlib.sha1("\n".join(sorted(names)).encode(
                "utf-8", "surrogateescape")).hexdigest()[:12],
        }
        with open(manifest_path, "w") as f:
            json.dump(manifest, f)
        result[spec.name] = manifest
    for name, m in result.items():
        log(f"corpus {name}: {m['files']} files, {m['bytes'] / 1e6:.0f} MB, "
            f"archive {m['archive_bytes'] / 1e6:.0f} MB, list {m['fingerprint']}")
    return result
