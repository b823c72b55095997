#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into corpus/<target>/.

Small, valid inputs that reach each reader's main paths: containers with
every part present, and ZIP archives with stored, deflated and LZMA members
(with the end-of-stream marker, zipfile's, and without, 7-Zip's), data
descriptors, ZIP64 records, folders and UTF-8 names. The fuzzer mutates from
there. Run it again after a format change; the output is deterministic.
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures", "hostile"))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures", "container"))
import zipraw  # noqa: E402
from payload_record import with_record  # noqa: E402


def container(stub, flag, library, config_name, config, archive_name, archive, tail=b""):
    header = struct.pack("<iBi", 1, flag, len(library)) + library
    entry = lambda name, data: bytes([len(name)]) + name + struct.pack("<i", len(data)) + data
    body = header + entry(config_name, config) + entry(archive_name, archive) + tail
    return stub + body + struct.pack("<i", len(stub))


class Unseekable(io.RawIOBase):
    """A write-only stream: zipfile then writes data descriptors."""

    def __init__(self):
        self.buffer = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buffer += b
        return len(b)


def fixed(name, **kw):
    info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
    for k, v in kw.items():
        setattr(info, k, v)
    return info


def zip_bytes(members, method=zipfile.ZIP_DEFLATED, force_zip64=False, stream=False):
    out = Unseekable() if stream else io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in members:
            info = fixed(name, compress_type=method)
            if name.endswith("/"):
                info.external_attr = 0x10
            with z.open(info, "w", force_zip64=force_zip64) as f:
                f.write(data)
    return bytes(out.buffer if stream else out.getvalue())


def sevenzip_lzma_without_marker(name, data):
    """7-Zip's LZMA member without the end-of-stream marker (zipfile always
    writes one), its times pinned so that the bytes are the same each run."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (1577934246, 1577934246))
        out = os.path.join(folder, "out.zip")
        subprocess.run(["7zz", "a", "-tzip", "-mm=LZMA:eos=off", "-mtc=off", "-mta=off",
                        "-bso0", "-bsp0", out, name], cwd=folder, check=True,
                       env=dict(os.environ, TZ="UTC"))
        with open(out, "rb") as f:
            return f.read()


def archives():
    text = b"Hello, installer.\r\n" * 20
    return {
        "stored": zip_bytes([("install.exe", b"MZ" + bytes(60)), ("readme.txt", text)],
                            zipfile.ZIP_STORED),
        "deflated": zip_bytes([("a.txt", text), ("sub/", b""), ("sub/b.bin", bytes(range(256)))]),
        "descriptor": zip_bytes([("s.txt", text), ("t.txt", b"x")], stream=True),
        "zip64": zip_bytes([("big.txt", text)], force_zip64=True),
        "utf8": zip_bytes([("\u00fcber/\u00e9t\u00e9.txt", text)]),
        "empty": zip_bytes([]),
        "lzma": zip_bytes([("a.txt", text), ("sub/", b""), ("sub/e.txt", b"")], zipfile.ZIP_LZMA),
        "lzma_plain": sevenzip_lzma_without_marker("a.txt", text),
        "zip64end": zipraw.build([zipraw.Member(b"r.txt", text, central_zip64=True),
                                  zipraw.Member(b"d.txt", text, method=0, descriptor=True,
                                                central_zip64=True)], zip64_end=True),
    }


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def signed_pe(make_file):
    """A PE32+ image with a container behind it, and a certificate table at the
    file's end that the security directory names."""
    image = bytearray(b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40))
    image += b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 0, 0, 0, 0, 240, 0x22)
    optional = bytearray(240)
    struct.pack_into("<H", optional, 0, 0x20B)
    struct.pack_into("<I", optional, 108, 16)
    image += optional
    table = struct.pack("<IHH", 16, 0x200, 2) + bytes(8)
    whole = bytearray(make_file(bytes(image)))
    struct.pack_into("<II", whole, 0x40 + 24 + 112 + 4 * 8, len(whole), len(table))
    return bytes(whole + table)


def recorded_pe():
    """A PE32+ image whose one section holds the resource PAYLOADRECORD (RT_RCDATA), 32 zero
    bytes, as the stub keeps the payload record's place."""
    name = "PAYLOADRECORD".encode("utf-16-le")
    rsrc = bytearray(0x200)
    struct.pack_into("<IIHHHHII", rsrc, 0x00, 0, 0, 0, 0, 0, 1, 10, 0x80000000 | 0x18)
    struct.pack_into("<IIHHHHII", rsrc, 0x18, 0, 0, 0, 0, 1, 0, 0x80000000 | 0x58,
                     0x80000000 | 0x30)
    struct.pack_into("<IIHHHHII", rsrc, 0x30, 0, 0, 0, 0, 0, 1, 0x409, 0x48)
    struct.pack_into("<IIII", rsrc, 0x48, 0x1078, 32, 0, 0)
    struct.pack_into("<H", rsrc, 0x58, len(name) // 2)
    rsrc[0x5A:0x5A + len(name)] = name
    image = bytearray(0x200)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    image[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", image, 0x44, 0x8664, 1, 0, 0, 0, 240, 0x22)
    optional = 0x58
    struct.pack_into("<H", image, optional, 0x20B)
    struct.pack_into("<II", image, optional + 32, 0x1000, 0x200)  # section, file alignment
    struct.pack_into("<II", image, optional + 56, 0x2000, 0x200)  # image, headers size
    struct.pack_into("<I", image, optional + 108, 16)
    struct.pack_into("<II", image, optional + 112 + 2 * 8, 0x1000, 0x98)
    struct.pack_into("<8sIIIIIIHHI", image, optional + 240, b".rsrc", 0x98, 0x1000, 0x200,
                     0x200, 0, 0, 0, 0, 0x40000040)
    return bytes(image + rsrc)


def main():
    stub = b"MZ" + bytes(62)
    cfg = b"[Launch]\r\nFile=install.exe\r\n"
    zips = archives()
    write("fuzz_container", "plain", container(stub, 0, b"DLL", b"Self.cfg", cfg, b"Setup.zip",
                                                zips["stored"]))
    write("fuzz_container", "window", container(stub, 1, b"", b"", b"", b"a\0b.zip", b"PK"))
    write("fuzz_container", "tail", container(stub, 2, bytes(40), b"c" * 255, b"", b"z", b"",
                                              tail=b"junk"))
    write("fuzz_container", "nocontainer", stub + bytes(4))
    write("fuzz_container", "signed",
          signed_pe(lambda image: container(image, 0, b"D", b"Self.cfg", cfg, b"a.zip", b"PK")))
    recorded = recorded_pe()
    write("fuzz_container", "recorded",
          with_record(container(recorded, 0, b"DLL", b"Self.cfg", cfg, b"a.zip", zips["stored"]),
                      len(recorded)))
    for target in ("fuzz_zipreader", "fuzz_extract"):
        for name, data in zips.items():
            write(target, name, data)


if __name__ == "__main__":
    sys.exit(main())
