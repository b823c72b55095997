#!/usr/bin/env python3
"""The engine's corpus of archives written by other tools: one source tree
archived by every ZIP writer that this machine has (Info-ZIP's zip, Python's
zipfile, Java's jar, libzip's ziptool, libarchive's bsdtar, 7-Zip's 7zz, Go's
archive/zip), archives of more than 65,535 members whose 16-bit count wraps,
and small archives that show what some writers do (folders only, a folder
known by its MS-DOS attribute alone, bytes after the deflate stream, size
placeholders in the local header). Each archive is extracted by two peers,
Info-ZIP's unzip and Python's zipfile, and what the engine must give back is
what they agree on.

usage: make_corpus.py OUTDIR

The build trees share one OUTDIR: a corpus that this script made (its stamp
holds the script's hash) is kept as it is, and trees that ask at the same
time wait for the one that makes it (a lock beside OUTDIR).

OUTDIR/zips/ID.zip     the archives
OUTDIR/expected/ID/    the tree that extracting ID must give
OUTDIR/manifest.txt    one line per archive, fields separated by tabs:
    ID extract FILES        extracting must give expected/ID exactly, which holds
                            FILES files (folders not counted)
    ID refuse CODE TEXT     extracting must fail with DunzipResult CODE ("*": any
                            failure) and a fault text that contains TEXT
OUTDIR/peers.txt       what each peer made of each archive, for people

The expectation of an archive is set here where the engine decides by design
(methods it does not read, encryption, a count that disagrees with the
directory); otherwise it is the tree that both peers extract, or a refusal
where both refuse. Where the peers disagree, the tree of the one that gives
every file of the source is taken, and peers.txt says so; where neither does,
the archive is listed as "disagree" and the script fails.

A writer that this machine lacks is named in peers.txt and adds no archive
(scripts/install-deps.sh installs them all). Stdlib only.
"""
import fcntl
import hashlib
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "fixtures" / "hostile"))
from zipraw import Member, build, deflate  # noqa: E402

# DunzipResult codes (unzip/DunzipApi.h) of the refusals by design. LZMA
# members (method 14) extract: Info-ZIP's unzip does not read them, so
# Python's zipfile gives the tree.
FORMAT, UNSUPPORTED, ENCRYPTED, CHECKSUM, WRITE, UNSAFE_NAME = 3, 4, 5, 6, 7, 8

ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TZ="UTC")
rng = random.Random(13)


def write(path, data):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


# --- source trees ---------------------------------------------------------------------

def text(n):
    lines = b"".join(b"line %d of a text that compresses well\n" % i for i in range(n // 30 + 1))
    return lines[:n]


def make_source(root):
    noise = bytes(rng.getrandbits(8) for _ in range(64 * 1024))
    files = {
        "readme.txt": text(120_000),
        "bin/noise.dat": noise,
        # Over 1 MiB: minor reports, and more than one output chunk.
        "bin/big.bin": (noise + text(200_000)) * 6,
        "a/b/c/deep.txt": b"deep\n",
        "a/empty.txt": b"",
        "\u00fcn\u00efc\u00f8d\u00e9/\u65e5\u672c\u8a9e.txt": "unicode\n".encode(),
    }
    for rel, data in files.items():
        write(root / rel, data)
    (root / "empty").mkdir(parents=True)
    return root


def make_folders_only(root):
    for rel in ("a/b/c", "d", "e/f"):
        (root / rel).mkdir(parents=True)
    return root


def make_zero_length(root, with_folders):
    """Only empty files; or folders and one empty file among them."""
    if with_folders:
        make_folders_only(root)
        write(root / "e/f/empty.txt", b"")
    else:
        write(root / "a.txt", b"")
        write(root / "b/c.txt", b"")
    return root


def walk(root):
    """(name, path) in a stable order, folders before what they hold; path None for folders."""
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        rel = os.path.relpath(dirpath, root)
        if rel != ".":
            yield rel.replace(os.sep, "/") + "/", None
        for f in sorted(filenames):
            p = os.path.join(dirpath, f)
            yield os.path.relpath(p, root).replace(os.sep, "/"), p


# --- the writers ----------------------------------------------------------------------

def run(args, cwd=None, stdout=None):
    subprocess.run([str(a) for a in args], cwd=cwd, env=ENV, check=True, stdout=stdout,
                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)


def infozip(out, root, *options, pipe=False):
    if pipe:
        # Through a pipe, zip cannot seek back and writes data descriptors.
        with open(out, "wb") as f:
            run(["zip", "-q", "-r", *options, "-", "."], cwd=root, stdout=f)
    else:
        run(["zip", "-q", "-r", *options, out, "."], cwd=root)


def infozip_through_link(out, scratch, link, target, inner):
    """Info-ZIP's zip storing `link` as a symbolic link to `target` (-y), then,
    appended, a file at `link`/`inner` of a folder that stood where the link
    was: a member whose path runs through a link member, as the archives of
    the path-traversal-by-link reports are made."""
    first, second = Path(scratch) / "link", Path(scratch) / "inner"
    shutil.rmtree(scratch, ignore_errors=True)
    (first / link).parent.mkdir(parents=True)
    os.symlink(target, first / link)
    write(second / link / inner, b"through the link\n")
    run(["zip", "-q", "-y", out, link], cwd=first)
    run(["zip", "-q", out, link + "/" + inner], cwd=second)
    shutil.rmtree(scratch)


def go_testdata(out, name):
    """An archive of Go's own archive/zip test data, as this machine's Go has it."""
    goroot = subprocess.run(["go", "env", "GOROOT"], env=ENV, capture_output=True, text=True,
                            check=True).stdout.strip()
    shutil.copyfile(Path(goroot) / "src" / "archive" / "zip" / "testdata" / name, out)


class Unseekable(io.RawIOBase):
    """An output that cannot seek: zipfile writes data descriptors to it."""

    def __init__(self, sink):
        self.sink = sink

    def writable(self):
        return True

    def write(self, b):
        return self.sink.write(b)


def python_zip(out, root, method=zipfile.ZIP_DEFLATED, stream=False, zip64=False):
    with open(out, "wb") as f:
        target = Unseekable(f) if stream else f
        with zipfile.ZipFile(target, "w", method) as z:
            for name, path in walk(root):
                if path is None:
                    z.writestr(zipfile.ZipInfo(name, (2021, 3, 4, 5, 6, 8)), b"")
                    continue
                info = zipfile.ZipInfo.from_file(path, name)
                info.compress_type = method
                with open(path, "rb") as src, z.open(info, "w", force_zip64=zip64) as dst:
                    shutil.copyfileobj(src, dst)


def jar(out, root, options):
    run(["jar", options, out, "-C", root, "."])


def ziptool(out, root, compression=None, encryption=None):
    commands = []
    for index, (name, path) in enumerate(walk(root)):
        if path is None:
            commands += ["add_dir", name.rstrip("/")]
        else:
            commands += ["add_file", name, path, "0", "-1"]
        if compression:
            commands += ["set_file_compression", str(index), compression, "0"]
        if encryption:
            commands += ["set_file_encryption", str(index), encryption, "secret"]
    # "--": the length -1 (to the end of the file) is not an option.
    run(["ziptool", "-n", out, "--", *commands])


def bsdtar(out, root, *options, pipe=False):
    if pipe:
        with open(out, "wb") as f:
            run(["bsdtar", "--format", "zip", *options, "-cf", "-", "."], cwd=root, stdout=f)
    else:
        run(["bsdtar", "--format", "zip", *options, "-cf", out, "."], cwd=root)


def sevenzip(out, root, *options):
    run(["7zz", "a", "-tzip", "-bd", "-bso0", *options, out, "."], cwd=root)


GO_WRITER = r"""
package main

// Writes the tree os.Args[3] into the ZIP archive os.Args[2], folders as
// entries of their own, files deflated or (os.Args[1] == "store") stored.
import (
	"archive/zip"
	"io"
	"io/fs"
	"os"
	"path/filepath"
)

func main() {
	method := zip.Deflate
	if os.Args[1] == "store" {
		method = zip.Store
	}
	out, err := os.Create(os.Args[2])
	if err != nil {
		panic(err)
	}
	w := zip.NewWriter(out)
	root := os.Args[3]
	err = filepath.WalkDir(root, func(path string, d fs.DirEntry, err error) error {
		if err != nil || path == root {
			return err
		}
		rel, _ := filepath.Rel(root, path)
		name := filepath.ToSlash(rel)
		if d.IsDir() {
			_, err := w.Create(name + "/")
			return err
		}
		info, err := d.Info()
		if err != nil {
			return err
		}
		header, err := zip.FileInfoHeader(info)
		if err != nil {
			return err
		}
		header.Name = name
		header.Method = method
		dst, err := w.CreateHeader(header)
		if err != nil {
			return err
		}
		src, err := os.Open(path)
		if err != nil {
			return err
		}
		defer src.Close()
		_, err = io.Copy(dst, src)
		return err
	})
	if err == nil {
		err = w.Close()
	}
	if err == nil {
		err = out.Close()
	}
	if err != nil {
		panic(err)
	}
}
"""


class GoWriter:
    """Go's archive/zip, built once into the output folder, offline."""

    def __init__(self, work):
        self.work = work
        self.program = None

    def __call__(self, out, root, method):
        if self.program is None:
            self.work.mkdir(parents=True, exist_ok=True)
            source = self.work / "writer.go"
            source.write_text(GO_WRITER)
            env = dict(ENV, GOCACHE=str(self.work / "cache"), GOPATH=str(self.work / "path"),
                       GO111MODULE="off", GOPROXY="off", GOFLAGS="", CGO_ENABLED="0")
            subprocess.run(["go", "build", "-o", str(self.work / "writer"), str(source)],
                           env=env, check=True, stdin=subprocess.DEVNULL)
            self.program = self.work / "writer"
        run([self.program, method, out, root])


# --- archives made by patching or by hand --------------------------------------------

def wrapped_count(out, members):
    """`members` tiny members, written by zipfile (which needs ZIP64 records for
    more than 65,535), then without the ZIP64 records and with the classic
    end record's 16-bit counts wrapped, as several writers leave them."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as z:
        for i in range(members):
            z.writestr(zipfile.ZipInfo("m/%03d/%05d.txt" % (i // 1000, i), (2021, 3, 4, 5, 6, 8)),
                       b"%d\n" % i)
    data = buffer.getvalue()
    end = data.rindex(b"PK\x05\x06")
    locator = data.rindex(b"PK\x06\x07", 0, end)
    end64 = data.rindex(b"PK\x06\x06", 0, locator)
    count, size, offset = struct.unpack("<QQQ", data[end64 + 32:end64 + 56])
    assert count == members
    record = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count % 65536, count % 65536, size,
                         offset, 0)
    write(out, data[:end64] + record)


PAYLOAD = text(5000)


def count_too_low():
    return build([Member(b"one.txt", PAYLOAD), Member(b"two.txt", PAYLOAD),
                  Member(b"three.txt", PAYLOAD)], total_override=2)


def dos_folder_attribute():
    # Old MS-DOS and Windows archivers: folders by attribute 0x10 alone, no slash.
    return build([Member(b"OLDDIR", method=0, external_attr=0x10),
                  Member(b"OLDDIR/INNER.TXT", PAYLOAD),
                  Member(b"EMPTYDIR", method=0, external_attr=0x10)])


def spare_bytes_after_stream():
    # The deflate stream ends a few bytes before the member's compressed size.
    return build([Member(b"spare.txt", PAYLOAD, payload=deflate(PAYLOAD) + b"\0" * 7),
                  Member(b"after.txt", b"the member after it\n")])


def local_size_placeholders():
    # A streaming writer's local header: 0xFFFFFFFF sizes, no ZIP64 field, and
    # the real ones in the data descriptor and the central directory.
    return build([Member(b"streamed.txt", PAYLOAD, descriptor=True,
                         local_compressed_size=0xFFFFFFFF, local_size=0xFFFFFFFF),
                  Member(b"plain.txt", b"plain\n")])


def local_sizes_without_zip64():
    # The same placeholders without the descriptor flag: sizes that nothing gives.
    return build([Member(b"bad.txt", PAYLOAD, local_compressed_size=0xFFFFFFFF,
                         local_size=0xFFFFFFFF)])


def local_crc_differs():
    return build([Member(b"good.txt", b"good\n"), Member(b"crc.txt", PAYLOAD, local_crc=1)])


def data_crc_differs():
    # Found by the worker that inflates it, not by planning.
    return build([Member(b"crc.txt", PAYLOAD, crc=zlib.crc32(PAYLOAD) ^ 1)])


def control_character_name():
    return build([Member(b"good.txt", b"good\n"), Member(b"bad\x07name.txt", PAYLOAD)])


CRAFTED = {
    "count-too-low": (count_too_low, ("refuse", FORMAT, "counts 2 members")),
    "dos-folder-attribute": (dos_folder_attribute, None),
    "spare-bytes-after-stream": (spare_bytes_after_stream, None),
    "local-size-placeholders": (local_size_placeholders, None),
    "local-sizes-without-zip64": (local_sizes_without_zip64, ("refuse", FORMAT, "0xFFFFFFFF")),
    "local-crc-differs": (local_crc_differs,
                          ("refuse", FORMAT, "the local header's CRC-32 differs")),
    "data-crc-differs": (data_crc_differs, ("refuse", CHECKSUM,
                                            'member "crc.txt": the data\'s CRC-32 differs')),
    "control-character-name": (control_character_name,
                               ("refuse", UNSAFE_NAME,
                                "a component of the name holds a control character")),
}

# What the engine makes of the crafted archives where the peers go another way.
CRAFTED_TREES = {
    # A folder and what it holds (Info-ZIP makes a file of OLDDIR and then fails).
    "dos-folder-attribute": {"OLDDIR/": None, "OLDDIR/INNER.TXT": PAYLOAD, "EMPTYDIR/": None},
}


# --- the peers ------------------------------------------------------------------------

def tree(root):
    """Relative path -> contents; folders end in '/' and hold None."""
    out = {}
    root = Path(root)
    if not root.exists():  # nothing extracted
        return out
    for p in sorted(root.rglob("*")):
        rel = p.relative_to(root).as_posix()
        out[rel + "/" if p.is_dir() else rel] = None if p.is_dir() else p.read_bytes()
    return out


def one_line(text):
    return " ".join(text.split())[:160]


def infozip_peer(zip_path, dest):
    Path(dest).mkdir(parents=True)
    r = subprocess.run(["unzip", "-qq", "-o", str(zip_path), "-d", str(dest)], env=ENV,
                       stdin=subprocess.DEVNULL, capture_output=True)
    # 1 is "warnings only": the members are out.
    ok = r.returncode in (0, 1)
    note = ("exit %d %s" % (r.returncode, one_line(r.stderr.decode("utf-8", "replace")))).strip()
    return (tree(dest) if ok else None), note


def python_peer(zip_path, dest):
    try:
        with zipfile.ZipFile(zip_path) as z:
            z.extractall(dest)
        return tree(dest), "ok"
    except Exception as e:  # noqa: BLE001 - any failure is a refusal
        return None, "%s: %s" % (type(e).__name__, one_line(str(e)))


def files_of(t):
    return {k: v for k, v in t.items() if not k.endswith("/")}


def covers(peer_tree, source_tree):
    """Every file of the source, with its content, is in the peer's tree."""
    files = files_of(peer_tree)
    return all(files.get(k) == v for k, v in files_of(source_tree).items())


# --- the corpus -----------------------------------------------------------------------

def script_hash():
    here = Path(__file__).resolve()
    digest = hashlib.sha256(here.read_bytes())
    digest.update((here.parents[2] / "fixtures" / "hostile" / "zipraw.py").read_bytes())
    return digest.hexdigest()


def peer_scratch():
    """Where the peers extract: the wrapped archives alone put 270,000 files
    there, whose removal costs minutes on a busy disk and nothing in memory."""
    shm = Path("/dev/shm")
    where = shm if shm.is_dir() and os.access(shm, os.W_OK) else None
    return Path(tempfile.mkdtemp(prefix="make_corpus-", dir=where))


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = Path(argv[1]).resolve()
    out.parent.mkdir(parents=True, exist_ok=True)
    with open(str(out) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stamp = out / "stamp"
        wanted = script_hash()
        if stamp.is_file() and stamp.read_text() == wanted:
            print("make_corpus: %s is current" % out)
            return 0
        scratch = peer_scratch()
        try:
            status = make_corpus(out, scratch)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        if status == 0:
            stamp.write_text(wanted)
        return status


def make_corpus(out, scratch):
    shutil.rmtree(out, ignore_errors=True)
    zips, expected, work = out / "zips", out / "expected", out / "work"
    for d in (zips, expected, work):
        d.mkdir(parents=True)
    source = make_source(work / "source")
    folders = make_folders_only(work / "folders")
    zero_length = make_zero_length(work / "zero-length", with_folders=False)
    folders_empty_file = make_zero_length(work / "folders-empty-file", with_folders=True)
    nothing = work / "nothing"
    nothing.mkdir()
    source_tree, folders_tree = tree(source), tree(folders)
    go = GoWriter(work / "go")

    unsupported = lambda name: ("refuse", UNSUPPORTED, name)  # noqa: E731
    encrypted = ("refuse", ENCRYPTED, "encrypted")
    # The engine writes a link member as a plain file: a member through it
    # needs a folder where that file stands.
    one_name = ("refuse", WRITE, "a file and a folder of one name")
    links = scratch / "links"
    # (the writer's program, archive id, how to write it, the source's tree or None,
    #  the expectation by design or None)
    writers = [
        ("zip", "infozip-default", lambda p: infozip(p, source), source_tree, None),
        ("zip", "infozip-no-folder-entries", lambda p: infozip(p, source, "-D"), source_tree, None),
        ("zip", "infozip-descriptors", lambda p: infozip(p, source, "-fd"), source_tree, None),
        ("zip", "infozip-zip64", lambda p: infozip(p, source, "-fz"), source_tree, None),
        ("zip", "infozip-stream", lambda p: infozip(p, source, pipe=True), source_tree, None),
        ("zip", "infozip-stored", lambda p: infozip(p, source, "-0"), source_tree, None),
        ("zip", "infozip-folders-only", lambda p: infozip(p, folders), folders_tree, None),
        ("zip", "infozip-zero-length-only", lambda p: infozip(p, zero_length), tree(zero_length),
         None),
        ("zip", "infozip-bzip2", lambda p: infozip(p, source, "-Z", "bzip2"), source_tree,
         unsupported("BZIP2")),
        ("zip", "infozip-encrypted", lambda p: infozip(p, source, "-P", "secret"), source_tree,
         encrypted),
        # Split into parts of 64 KiB (ID.z01, ID.z02, ... beside ID.zip).
        ("zip", "infozip-split", lambda p: infozip(p, source, "-s", "64k"), source_tree,
         ("refuse", UNSUPPORTED, "multi-disk")),
        ("zip", "infozip-through-a-link",
         lambda p: infozip_through_link(p, links, "link", "target", "inside.txt"), None,
         one_name),
        ("zip", "infozip-through-a-link-outside",
         lambda p: infozip_through_link(p, links, "link", "../outside", "escaped.txt"), None,
         one_name),
        ("zip", "infozip-through-an-absolute-link",
         lambda p: infozip_through_link(p, links, "link", "/nonexistent-sfx-target",
                                       "escaped.txt"), None,
         one_name),
        ("zip", "infozip-through-a-nested-link",
         lambda p: infozip_through_link(p, links, "a/link", "../b", "deeper/file.txt"), None,
         one_name),
        ("python3", "python-deflated", lambda p: python_zip(p, source), source_tree, None),
        ("python3", "python-stored", lambda p: python_zip(p, source, zipfile.ZIP_STORED),
         source_tree, None),
        ("python3", "python-zip64", lambda p: python_zip(p, source, zip64=True), source_tree, None),
        ("python3", "python-stream", lambda p: python_zip(p, source, stream=True), source_tree,
         None),
        ("python3", "python-folders-only", lambda p: python_zip(p, folders), folders_tree, None),
        ("python3", "python-folders-and-an-empty-file",
         lambda p: python_zip(p, folders_empty_file), tree(folders_empty_file), None),
        ("python3", "python-zero-length-only", lambda p: python_zip(p, zero_length),
         tree(zero_length), None),
        ("python3", "python-empty-archive", lambda p: python_zip(p, nothing), {}, None),
        ("python3", "python-bzip2", lambda p: python_zip(p, source, zipfile.ZIP_BZIP2),
         source_tree, unsupported("BZIP2")),
        ("python3", "python-lzma", lambda p: python_zip(p, source, zipfile.ZIP_LZMA), source_tree,
         None),
        ("python3", "python-lzma-stream", lambda p: python_zip(p, source, zipfile.ZIP_LZMA,
                                                               stream=True), source_tree, None),
        ("python3", "python-wrapped-70000", lambda p: wrapped_count(p, 70_000), None, None),
        ("python3", "python-wrapped-65536", lambda p: wrapped_count(p, 65_536), None, None),
        ("jar", "jar-default", lambda p: jar(p, source, "cf"), source_tree, None),
        ("jar", "jar-no-manifest", lambda p: jar(p, source, "cfM"), source_tree, None),
        ("jar", "jar-stored", lambda p: jar(p, source, "cf0M"), source_tree, None),
        ("jar", "jar-folders-only", lambda p: jar(p, folders, "cfM"), folders_tree, None),
        ("ziptool", "libzip-default", lambda p: ziptool(p, source), source_tree, None),
        ("ziptool", "libzip-stored", lambda p: ziptool(p, source, "store"), source_tree, None),
        ("ziptool", "libzip-folders-only", lambda p: ziptool(p, folders), folders_tree, None),
        ("ziptool", "libzip-bzip2", lambda p: ziptool(p, source, "bzip2"), source_tree,
         unsupported("BZIP2")),
        ("ziptool", "libzip-aes", lambda p: ziptool(p, source, encryption="AES-256"), source_tree,
         encrypted),
        ("bsdtar", "bsdtar-default", lambda p: bsdtar(p, source), source_tree, None),
        ("bsdtar", "bsdtar-stored", lambda p: bsdtar(p, source, "--options",
                                                     "zip:compression=store"), source_tree, None),
        ("bsdtar", "bsdtar-zip64", lambda p: bsdtar(p, source, "--options", "zip:zip64"),
         source_tree, None),
        ("bsdtar", "bsdtar-stream", lambda p: bsdtar(p, source, pipe=True), source_tree, None),
        ("bsdtar", "bsdtar-folders-only", lambda p: bsdtar(p, folders), folders_tree, None),
        ("7zz", "7zip-default", lambda p: sevenzip(p, source), source_tree, None),
        ("7zz", "7zip-stored", lambda p: sevenzip(p, source, "-mx=0"), source_tree, None),
        ("7zz", "7zip-folders-only", lambda p: sevenzip(p, folders), folders_tree, None),
        ("7zz", "7zip-deflate64", lambda p: sevenzip(p, source, "-mm=Deflate64"), source_tree,
         unsupported("Deflate64")),
        ("7zz", "7zip-bzip2", lambda p: sevenzip(p, source, "-mm=BZip2"), source_tree,
         unsupported("BZIP2")),
        ("7zz", "7zip-lzma", lambda p: sevenzip(p, source, "-mm=LZMA"), source_tree, None),
        ("7zz", "7zip-lzma-no-marker", lambda p: sevenzip(p, source, "-mm=LZMA:eos=off"),
         source_tree, None),
        ("7zz", "7zip-lzma-mx9", lambda p: sevenzip(p, source, "-mm=LZMA", "-mx9"), source_tree,
         None),
        ("7zz", "7zip-ppmd", lambda p: sevenzip(p, source, "-mm=PPMd"), source_tree,
         unsupported("PPMd")),
        ("7zz", "7zip-zipcrypto", lambda p: sevenzip(p, source, "-psecret"), source_tree,
         encrypted),
        ("7zz", "7zip-aes", lambda p: sevenzip(p, source, "-psecret", "-mem=AES256"), source_tree,
         encrypted),
        ("go", "go-deflated", lambda p: go(p, source, "deflate"), source_tree, None),
        ("go", "go-stored", lambda p: go(p, source, "store"), source_tree, None),
        ("go", "go-folders-only", lambda p: go(p, folders, "deflate"), folders_tree, None),
        # A file "a/b" and a folder "a/b/": Go's own test of the clash.
        ("go", "go-testdata-dupdir", lambda p: go_testdata(p, "dupdir.zip"), None, one_name),
    ]
    for name, (make, by_design) in CRAFTED.items():
        writers.append(("python3", name, lambda p, make=make: write(p, make()),
                        None, by_design))

    manifest, peers, disagreements = [], [], []
    for program, ident, make, wanted, by_design in writers:
        if shutil.which(program) is None:
            peers.append("%s\tnot made: %s is not installed" % (ident, program))
            continue
        archive = zips / (ident + ".zip")
        make(archive)
        iz_tree, iz_note = infozip_peer(archive, scratch / ident / "infozip")
        py_tree, py_note = python_peer(archive, scratch / ident / "python")
        peers.append("%s\tinfozip: %s\tpython: %s" % (ident, iz_note, py_note))
        shutil.rmtree(scratch / ident, ignore_errors=True)
        if by_design:
            _, code, fault = by_design
            manifest.append("%s\trefuse\t%s\t%s" % (ident, code, fault))
            continue
        if ident in CRAFTED_TREES:
            agreed = dict(CRAFTED_TREES[ident])
            peers[-1] += "\tengine: a folder by its attribute"
        elif iz_tree is None and py_tree is None:
            manifest.append("%s\trefuse\t*\t" % ident)
            continue
        elif iz_tree == py_tree:
            agreed = iz_tree
        else:
            # The peer that gives every file of the source, with the fewest
            # paths that the source does not have (a writer may add some).
            faithful = sorted((len(t.keys() - wanted.keys()), i, t)
                              for i, t in enumerate((iz_tree, py_tree))
                              if t is not None and wanted is not None and covers(t, wanted))
            if not faithful or (len(faithful) == 2 and faithful[0][0] == faithful[1][0]):
                disagreements.append(ident)
                manifest.append("%s\tdisagree" % ident)
                continue
            agreed = faithful[0][2]
            peers[-1] += "\tpeers disagree: %s's tree is taken, which gives the source" % (
                ("infozip", "python")[faithful[0][1]])
        for rel, data in agreed.items():
            target = expected / ident / rel
            if data is None:
                target.mkdir(parents=True, exist_ok=True)
            else:
                write(target, data)
        (expected / ident).mkdir(parents=True, exist_ok=True)
        manifest.append("%s\textract\t%d" % (ident, len(files_of(agreed))))

    (out / "manifest.txt").write_text("\n".join(manifest) + "\n", encoding="utf-8")
    (out / "peers.txt").write_text("\n".join(peers) + "\n", encoding="utf-8")
    if disagreements:
        print("make_corpus: the peers disagree on %s: see %s" % (", ".join(disagreements),
                                                                 out / "peers.txt"),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
