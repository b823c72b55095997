"""The products against their size budgets, and the size trims in place.

An installer stub is downloaded with every installer, and its engine library
with it. Each product has a budget, stated once: BUDGETS below, the
product's size when the budget was set plus 10 %. A feature that needs more
raises its product's budget there, on purpose, in the commit that needs it
and saying why; a product that grows past its budget otherwise is a
regression to find.

The size trims (trims/) replace functions of the static run-times at link
time, most of them by their mangled names (-Wl,--wrap). Should a toolchain
update rename one, the option matches nothing, the run-time's own function
is linked again and the product grows without a word. Each trim is checked
here by what only it, or only the run-time's own function, leaves in the
product: a text, an imported function, a table; zlib's adler32 leaves
neither, so for it the linker's map beside the product (PRODUCT.map, which
sfx_product asks for) tells which archive members went in.

Environment (tests/win/sizes/CMakeLists.txt): SFX_STUB, SFX_DUNZIP, SFX_MACHINE.
"""

import os
import unittest
from pathlib import Path

from pe_image import imported_functions

# (product, machine) -> the most bytes it may have. Raise on purpose (above).
BUDGETS = {
    # Raised for the payload record's check at start-up (the whole file's
    # CRC-32 on libdeflate's 13 KB implementation: 0.3 s instead of 0.9 s on
    # a 1.9 GB installer): 131,072 + 10 %.
    ("SelfExtract.exe", "x86-64"): 144_179,
    # Raised for LZMA members (liblzma's decoder: 194,048 bytes), to the
    # 200 KiB that the x86-64 library must keep to.
    ("Dunzip32.dll", "x86-64"): 204_800,
    ("SelfExtract.exe", "x86"): 178_534,  # 162,304 + 10 %, as the x86-64 stub
    ("Dunzip32.dll", "x86"): 260_198,  # 236,544 + 10 %, with LZMA
}

MACHINE = os.environ.get("SFX_MACHINE", "x86-64")
STUB = Path(os.environ.get("SFX_STUB", "SelfExtract.exe"))
LIBRARY = Path(os.environ.get("SFX_DUNZIP", "Dunzip32.dll"))
PRODUCTS = (STUB, LIBRARY)

# What the run-time's own functions leave that their replacements do not.
# libstdc++'s verbose terminate handler prints this (with the demangler).
VERBOSE_TERMINATE = b"terminate called after throwing an instance of"
# The run-time's container error paths throw the logic_error family, whose
# type names come along.
LOGIC_ERROR_TYPE = b"St11logic_error"
# Emulated thread-locals and pthread_once bring the POSIX threads library,
# whose assertion texts name their sources.
POSIX_THREADS = b"winpthreads"
# zlib's crc32 object holds the powers of x that crc32_combine uses,
# x^2^0 ... x^2^5 of the reflected polynomial; libdeflate has none.
ZLIB_CRC_POWERS = bytes.fromhex("00000040 00000020 00000008 00008000 00800000 2083b8ed")


def archive_members(product: Path) -> str:
    """The map's list of archive members that the link took in."""
    text = Path(str(product) + ".map").read_text(errors="replace")
    start = text.index("Archive member included")
    return text[start:text.index("\nDiscarded input sections", start)]


class ProductSizes(unittest.TestCase):
    def test_each_product_within_its_budget(self):
        for product in PRODUCTS:
            with self.subTest(product.name):
                budget = BUDGETS[(product.name, MACHINE)]
                size = product.stat().st_size
                self.assertLessEqual(
                    size, budget, f"{product.name} ({MACHINE}) is {size:,} bytes, its budget "
                    f"{budget:,}: find what grew it, or raise the budget in {__file__} on purpose")


class SizeTrims(unittest.TestCase):
    """One case per trim, in the products that link it (trims/CMakeLists.txt)."""

    @classmethod
    def setUpClass(cls):
        cls.image = {p: p.read_bytes() for p in PRODUCTS}
        cls.imports = {p: imported_functions(cls.image[p]) for p in PRODUCTS}

    def assertNotLinked(self, product: Path, mark: bytes, what: str):
        self.assertFalse(mark in self.image[product],
                         f"{product.name} holds {what}: its trim no longer takes its place")

    def test_quiet_terminate_handler(self):
        for product in PRODUCTS:
            with self.subTest(product.name):
                self.assertNotLinked(product, VERBOSE_TERMINATE,
                                     "the run-time's verbose terminate handler")

    def test_exception_record_in_a_fiber_slot(self):
        # The replacement keeps the record with FlsAlloc; the run-time's own
        # in an emulated thread_local over the POSIX threads library, which
        # the run-time's pthread_once (x86's unwinder) would bring as well.
        for product in PRODUCTS:
            with self.subTest(product.name):
                self.assertTrue("FlsAlloc" in self.imports[product],
                                f"{product.name}: the exception record's replacement is not used")
                self.assertNotLinked(product, POSIX_THREADS, "the POSIX threads library")

    def test_container_error_paths(self):
        for product in PRODUCTS:
            with self.subTest(product.name):
                self.assertNotLinked(product, LOGIC_ERROR_TYPE,
                                     "the run-time's logic_error family")
        # The stub's replacements keep the messages in an exception of its own.
        self.assertTrue(b"ERunTimeError" in self.image[STUB],
                        "the stub's container error paths are not its own")

    def test_zlib_crc32_answered_by_libdeflate(self):
        self.assertNotLinked(LIBRARY, ZLIB_CRC_POWERS, "zlib's CRC-32 tables")

    def test_zlib_adler32_replaced(self):
        members = archive_members(LIBRARY)
        self.assertTrue("libz.a(inflate.o)" in members, "the map names no zlib member")
        self.assertFalse("libz.a(adler32.o)" in members,
                         "zlib's own adler32 was linked into the library")


if __name__ == "__main__":
    unittest.main()
