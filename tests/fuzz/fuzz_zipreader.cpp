// fuzz_zipreader.cpp - the engine's ZIP reader over arbitrary bytes: the end
// record and its search, the ZIP64 locator and record, the central
// directory, every local header and data descriptor; then the engine's own
// fuzzing entry, which decodes names and inflates every member in memory.
// The reader either returns records that lie inside the input or throws
// ZipError.
#include "FuzzZipReader.h"
#include "ZipReader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzZipReader(data, size);
  ByteView file(data, size);
  ZipArchive archive;
  try {
    archive = ReadZipArchive(file);
  } catch (const ZipError &) {
    return 0;
  }
  if (archive.centralDirectoryOffset > size || archive.archiveStart > size)
    abort(); // an accepted directory outside the input
  for (const ZipEntry &entry : archive.entries) {
    try {
      MemberData member = ReadMemberData(file, archive, entry);
      if (member.dataOffset > member.dataEnd || member.dataEnd > size ||
          member.headerOffset > member.dataOffset)
        abort(); // a member's data outside the input
    } catch (const ZipError &) {
    }
  }
  try {
    ReadAllMemberData(file, archive);
  } catch (const ZipError &) {
  }
  return 0;
}
