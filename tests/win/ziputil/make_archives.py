"""Writes the archives of the Windows ZipUtil tests into the folder given."""
import sys
import zipfile
from pathlib import Path

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)

with zipfile.ZipFile(out / "three.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("setup.exe", b"MZ" + bytes(range(256)) * 64)
    z.writestr("docs/readme.txt", "read me\r\n" * 100)
    z.writestr("data.bin", bytes(300000))
with zipfile.ZipFile(out / "one.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("only.txt", "the one member")
with zipfile.ZipFile(out / "empty.zip", "w") as z:
    pass
