#!/usr/bin/env python3
"""Builds the engine tests' conformance archives with the control tools,
Python's zipfile, Info-ZIP's zip and 7-Zip's 7zz, from source trees that it
writes too.

usage: make_zips.py OUTDIR

OUTDIR/trees/NAME/     the files that an archive holds
OUTDIR/zips/CASE.zip   the archives; CASES lists which tree each one holds
OUTDIR/lzma/           LZMA members' data (header and stream) as the writers
                       made them, and their content, for the tests that break
                       them on purpose
"""
import io
import os
import random
import shutil
import subprocess
import sys
import zipfile

out = sys.argv[1]
trees = os.path.join(out, "trees")
zips = os.path.join(out, "zips")
shutil.rmtree(out, ignore_errors=True)
os.makedirs(zips)

rng = random.Random(4)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_tree(name, files, folders=()):
    root = os.path.join(trees, name)
    for rel, data in files.items():
        write(os.path.join(root, rel), data)
    for rel in folders:
        os.makedirs(os.path.join(root, rel), exist_ok=True)
    return root


text = b"".join(b"line %d of a text that compresses well\n" % i for i in range(5000))
noise = bytes(rng.getrandbits(8) for _ in range(70000))
basic = make_tree(
    "basic",
    {
        "readme.txt": text,
        "bin/noise.dat": noise,
        "a/b/c/deep.txt": b"deep\n",
        "a/empty.txt": b"",
        "a/b/mixed.bin": noise[:1000] + text[:20000],
    },
    folders=["emptydir"],
)
utf8 = make_tree("utf8", {"ünïcødé/файл.txt": b"utf8\n", "日本語.txt": b"nihongo\n"})
cp437 = make_tree("cp437", {"café/naïve.txt": b"cp437\n", "Ωmega½.txt": b"omega\n"})
cp932 = make_tree("cp932", {"日本語/テスト.txt": b"shift-jis\n", "表示.txt": b"0x5C trail byte\n"})
large = make_tree("large", {"big.bin": (noise * 60)[: 3 * 1024 * 1024 + 17]})
single = make_tree("single", {"only.txt": b"the only member\n"})
os.makedirs(os.path.join(trees, "empty"))


def walk(root):
    """(archive name, path) pairs, folders first, as an archiver lists them."""
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        rel = os.path.relpath(dirpath, root)
        if rel != ".":
            yield rel.replace(os.sep, "/") + "/", None
        for f in sorted(filenames):
            path = os.path.join(dirpath, f)
            yield os.path.relpath(path, root).replace(os.sep, "/"), path


def python_zip(dest, root, method, comment=b"", stream=False, zip64=False, legacy_names=None):
    buf = io.BytesIO()
    target = buf
    if stream:
        # An unseekable output makes zipfile write data descriptors.
        class Unseekable(io.RawIOBase):
            def writable(self):
                return True

            def write(self, b):
                return buf.write(b)

        target = Unseekable()
    saved = (zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT)
    saved_encode = zipfile.ZipInfo._encodeFilenameFlags
    if legacy_names:
        # zipfile writes any non-ASCII name as UTF-8; a legacy archiver
        # stored the OEM bytes with no flag.
        zipfile.ZipInfo._encodeFilenameFlags = lambda self: (
            self.filename.encode(legacy_names),
            self.flag_bits,
        )
    try:
        if zip64:
            zipfile.ZIP_FILECOUNT_LIMIT = 0
        with zipfile.ZipFile(target, "w", method) as z:
            z.comment = comment
            for name, path in walk(root):
                info = zipfile.ZipInfo(name, (2021, 3, 4, 5, 6, 8))
                info.compress_type = method
                if path is None:
                    info.external_attr = 0o40755 << 16 | 0x10
                    z.writestr(info, b"")
                    continue
                info.external_attr = 0o644 << 16
                with open(path, "rb") as f, z.open(info, "w", force_zip64=zip64) as dst:
                    dst.write(f.read())
            if zip64:
                zipfile.ZIP64_LIMIT = 0
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = saved
        zipfile.ZipInfo._encodeFilenameFlags = saved_encode
    write(os.path.join(zips, dest), buf.getvalue())


def infozip(dest, root, *args, pipe=False):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TZ="UTC")
    path = os.path.join(zips, dest)
    if pipe:
        # Through a pipe, zip cannot seek back and writes data descriptors.
        data = subprocess.run(["zip", "-q", "-r", *args, "-", "."], cwd=root, env=env,
                              check=True, stdout=subprocess.PIPE).stdout
        write(path, data)
    else:
        subprocess.run(["zip", "-q", "-r", *args, path, "."], cwd=root, env=env, check=True)


def sevenzip(dest, root, *args):
    path = os.path.join(zips, dest)
    subprocess.run(["7zz", "a", "-tzip", "-bso0", "-bsp0", *args, path, "."], cwd=root, check=True)


def member_data(zip_name, member):
    """A member's data as stored: its local header's fields say where it lies."""
    with zipfile.ZipFile(os.path.join(zips, zip_name)) as z:
        info = z.getinfo(member)
    with open(os.path.join(zips, zip_name), "rb") as f:
        f.seek(info.header_offset + 26)
        name_length, extra_length = int.from_bytes(f.read(2), "little"), int.from_bytes(f.read(2), "little")
        f.seek(info.header_offset + 30 + name_length + extra_length)
        return f.read(info.compress_size), info.flag_bits


def surround(dest, source, prefix=b"", junk=b""):
    with open(os.path.join(zips, source), "rb") as f:
        data = f.read()
    write(os.path.join(zips, dest), prefix + data + junk)


python_zip("py_stored.zip", basic, zipfile.ZIP_STORED)
python_zip("py_deflated.zip", basic, zipfile.ZIP_DEFLATED, comment=b"an archive comment")
python_zip("py_descriptor.zip", basic, zipfile.ZIP_DEFLATED, stream=True)
python_zip("py_zip64.zip", basic, zipfile.ZIP_DEFLATED, zip64=True)
python_zip("py_utf8.zip", utf8, zipfile.ZIP_DEFLATED)
python_zip("py_cp437.zip", cp437, zipfile.ZIP_DEFLATED, legacy_names="cp437")
python_zip("py_cp932.zip", cp932, zipfile.ZIP_DEFLATED, legacy_names="cp932")
python_zip("py_large.zip", large, zipfile.ZIP_DEFLATED)
python_zip("py_single.zip", single, zipfile.ZIP_DEFLATED)
python_zip("py_empty.zip", os.path.join(trees, "empty"), zipfile.ZIP_DEFLATED)
infozip("iz_deflated.zip", basic)
infozip("iz_stored.zip", basic, "-0")
infozip("iz_stream.zip", basic, pipe=True)
infozip("iz_utf8.zip", utf8)
# A stub before the archive (offsets not adjusted), junk after it.
surround("prefix.zip", "iz_deflated.zip", prefix=b"MZ" + bytes(rng.getrandbits(8) for _ in range(4094)))
surround("junk.zip", "py_deflated.zip", junk=b"trailing junk " + bytes(300))
surround("prefix_zip64.zip", "py_zip64.zip", prefix=bytes(1000))

# LZMA members (method 14): zipfile writes the end-of-stream marker and sets
# flag bit 1; 7-Zip does by default, and with eos=off writes neither.
python_zip("py_lzma.zip", basic, zipfile.ZIP_LZMA)
sevenzip("7z_lzma.zip", basic, "-mm=LZMA")
sevenzip("7z_lzma_nomarker.zip", basic, "-mm=LZMA:eos=off")
lzma_content = text[:60000] + noise[:3000]
lzma_tree = make_tree("lzma", {"member.txt": lzma_content, "empty.txt": b""})
python_zip("py_lzma_member.zip", lzma_tree, zipfile.ZIP_LZMA)
sevenzip("7z_lzma_member.zip", lzma_tree, "-mm=LZMA:eos=off")
write(os.path.join(out, "lzma", "content"), lzma_content)
for fixture, zip_name, member, flags in (("marker", "py_lzma_member.zip", "member.txt", 2),
                                         ("plain", "7z_lzma_member.zip", "member.txt", 0),
                                         ("empty", "py_lzma_member.zip", "empty.txt", 2)):
    data, bits = member_data(zip_name, member)
    assert bits & 2 == flags, (fixture, bits)
    write(os.path.join(out, "lzma", fixture), data)
