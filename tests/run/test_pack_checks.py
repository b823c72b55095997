"""What sfxpack refuses to pack, packed anyway and run through the real stub.

Each case is an archive and configuration entry that sfxpack refuses (exit
code 2): the test writes the installer around sfxpack (the harness's own
container writer), runs it under wine to its end and finds that the
configured program never ran, which is why sfxpack refuses it. The program
is the tests' probe, which writes a report when it runs.
"""

import functools
import unittest
import zipfile

from harness import Row, RowCase, Tool, make_zip, with_rows

KOREAN = "\uc124\uce58.exe"


def launching(program):
    """The configuration entry as an editor saves it (UTF-8)."""
    return f"[Launch]\r\nFile={program}\r\nARG=--report {{report}}\r\n".encode("utf-8")


# sfxpack refuses the payload, saying why; packed anyway, the program never runs.
refused = functools.partial(Row, archive_name="Payload.zip",
                            config=launching("install.exe"), code=None, left=None)
ROWS = [
    refused("member_named_like_the_archive_entry",
            members={"install.exe": Tool("probe"), "payload.zip": b"not the archive"},
            refused_by_sfxpack="takes the name of the archive entry"),
    refused("file_and_folder_of_one_name",
            members={"Docs": b"a file", "install.exe": Tool("probe"),
                     "docs/readme.txt": b"in a folder"},
            refused_by_sfxpack="needs a folder of that name"),
    refused("bzip2_member",
            archive=lambda case: make_zip({"install.exe": case.probe, "big.txt": b"x" * 5000},
                                          zipfile.ZIP_BZIP2),
            refused_by_sfxpack="compression method"),
    refused("program_name_beyond_ascii", members={KOREAN: Tool("probe")},
            config=launching(KOREAN), refused_by_sfxpack="beyond ASCII"),
    # The control: the harness's container of a sound payload starts the probe.
    Row("the_same_installer_without_the_fault_runs", archive_name="Payload.zip",
        members={"install.exe": Tool("probe")}, launched=True),
]


@with_rows(ROWS)
class RefusedPayloadsFailInTheStub(RowCase):
    needs_sfxpack = True


if __name__ == "__main__":
    unittest.main()
