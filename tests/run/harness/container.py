"""Building installers: ZIP archives, the payload container and its trailer.

The container layout is the one of shared/PayloadFormat.h. pack_installer
writes the container itself, for cases that need bytes no packer would write;
pack_folder packs a folder with the tree's sfxpack, as a vendor does.
"""

import io
import struct
import subprocess
import zipfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, Optional, Tuple, Union

FORMAT_VERSION = 1
SILENT = 0
SHOW_WINDOW = 1


def make_zip(members: Dict[str, Union[bytes, str]], method: int = zipfile.ZIP_DEFLATED) -> bytes:
    """A ZIP archive of the given members (name -> contents), in order."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=method) as archive:
        for name, data in members.items():
            archive.writestr(name, data.encode() if isinstance(data, str) else data)
    return buffer.getvalue()


def _named_entry(name: bytes, data: bytes) -> bytes:
    return struct.pack("<B", len(name)) + name + struct.pack("<i", len(data)) + data


def _as_bytes(text: Union[bytes, str]) -> bytes:
    return text if isinstance(text, bytes) else text.encode("cp1252")


@dataclass
class Payload:
    """What an installer carries. `library` defaults to the tree's Dunzip32.dll."""

    config: Tuple[Union[bytes, str], bytes] = ("Self.cfg", b"[Launch]\r\nFile=install.exe\r\n")
    archive: Tuple[Union[bytes, str], bytes] = ("data.zip", b"")
    library: Optional[bytes] = None
    show_window: int = SILENT
    version: int = FORMAT_VERSION


def container_bytes(payload: Payload, library: bytes) -> bytes:
    """The container from its header to the end of the archive entry."""
    header = struct.pack("<iBi", payload.version, payload.show_window, len(library))
    config_name, config_data = payload.config
    archive_name, archive_data = payload.archive
    return (header + library + _named_entry(_as_bytes(config_name), config_data)
            + _named_entry(_as_bytes(archive_name), archive_data))


def write_installer(path: Path, image: bytes, container: bytes,
                    trailer: Optional[int] = None) -> Path:
    """image + container + the four-byte trailer (default: the image's size).

    For broken files: pass any trailer value, or an empty container."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    value = len(image) if trailer is None else trailer
    path.write_bytes(image + container + struct.pack("<i", value))
    return path


def pack_installer(path: Path, payload: Payload, stub: Optional[Path] = None,
                   library: Optional[Path] = None) -> Path:
    """A complete installer: the stub (default: the tree's SelfExtract.exe)
    followed by the container of `payload`."""
    from .sandbox import tree_paths

    paths = tree_paths()
    stub_bytes = Path(stub or paths.stub).read_bytes()
    if payload.library is not None:
        library_bytes = payload.library
    else:
        library_bytes = Path(library or paths.dunzip).read_bytes()
    return write_installer(path, stub_bytes, container_bytes(payload, library_bytes))


def launch_config(file: Optional[str] = "install.exe", arg: Optional[str] = None) -> bytes:
    """A configuration entry that starts `file` with `arg` (ANSI text); a line
    whose value is None is left out."""
    text = "[Launch]\r\n"
    if file is not None:
        text += f"File={file}\r\n"
    if arg is not None:
        text += f"ARG={arg}\r\n"
    return text.encode("cp1252")


def sfxpack_command(path: Path, folder: Path, run: str, options=(),
                    args: Optional[str] = None) -> list:
    """The host tree's sfxpack packing `folder` (--dir) into `path`, starting
    `run` with `args`, with the `options` and the tree's stub and library
    unless the options name others (sfxpack takes each only once)."""
    from .sandbox import tree_paths

    paths = tree_paths()
    if paths.sfxpack is None:
        raise RuntimeError("SFX_SFXPACK is not set: the host tree's sfxpack is needed")
    options = [str(o) for o in options]
    inputs = [(flag, value) for flag, value in (("--stub", paths.stub), ("--library", paths.dunzip))
              if flag not in options]
    command = [str(paths.sfxpack), "-o", str(path), "--dir", str(folder), "--run", run,
               *(str(x) for pair in inputs for x in pair), *options]
    if args is not None:
        command += ["--args", args]
    return command


def pack_folder(path: Path, folder: Path, run: str, *options: str,
                args: Optional[str] = None) -> Path:
    """An installer packed by sfxpack (sfxpack_command); raises when sfxpack refuses."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    result = subprocess.run(sfxpack_command(path, folder, run, options, args),
                            capture_output=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError(f"sfxpack failed: {result.stderr.decode(errors='replace')}")
    return path
