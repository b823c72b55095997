// ZipReader: reads the central directory and the local headers of a ZIP
// archive held in memory (the read-only mapping of the file). Pure parsing:
// no file system, no allocation beyond what the central directory's own
// size bounds.
#pragma once

#include "ByteView.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ZipEntry {
  uint32_t index = 0;          // position in the central directory
  uint64_t rawNameOffset = 0;  // the name's bytes as stored: where they lie in the file
  uint16_t rawNameLength = 0;
  std::string name;            // the name in UTF-8
  uint16_t versionMadeBy = 0;  // high byte: host system
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t dosDateTime = 0;    // DOS time in the low half, date in the high half
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0; // from the start of the file (prefix included)
  uint32_t externalAttributes = 0;
  // Modification time in 100 ns ticks since 1601 UTC, from the NTFS or the
  // extended-timestamp extra field; absent when only the DOS time is stored.
  std::optional<int64_t> modifiedTicks;
  // A name ending in a separator, or an empty member with the MS-DOS
  // directory attribute from a host that records those attributes.
  bool isDirectory = false;

  bool IsEncrypted() const;
  bool IsReadOnly() const;  // from the external attributes, by host system
  bool IsUnixLink() const;  // a Unix host's symbolic link (written as a plain file)
};

struct ZipArchive {
  std::vector<ZipEntry> entries;
  uint64_t archiveStart = 0;   // bytes before the archive proper (a stub, a prefix)
  uint64_t centralDirectoryOffset = 0; // from the start of the file
  std::string comment;
};

// Finds the end record (in the last 64 KiB + 22 bytes only), follows the
// ZIP64 locator and record where present, and reads the central directory by
// its recorded size: its headers must fill it exactly, and their number must
// be the ZIP64 count, or the classic 16-bit count modulo 65,536 (which
// writers of more members let wrap). Throws ZipError: FORMAT for a damaged
// or missing directory or a count that disagrees, UNSUPPORTED for a
// multi-disk archive.
ZipArchive ReadZipArchive(ByteView file);

// Where a member's data lies, from its local header.
struct MemberData {
  uint64_t headerOffset = 0;  // start of the local header
  uint64_t dataOffset = 0;    // first byte of the compressed data
  uint64_t dataEnd = 0;       // one past the last byte, descriptor included
};

// Reads `entry`'s local header and data descriptor and checks that they
// agree with the central directory (name, method, flags, CRC and sizes) and
// that the data lies inside the archive. With the descriptor flag, local
// values of zero or (without a ZIP64 field) 0xFFFFFFFF are placeholders.
// Throws ZipError(FORMAT) otherwise, saying which field disagrees.
MemberData ReadMemberData(ByteView file, const ZipArchive &archive, const ZipEntry &entry);

// Told of byte ranges of the file that a reader is done with (offset, length).
using RangeDoneFn = std::function<void(uint64_t offset, uint64_t length)>;

// Reads every member's local header, and fails with ZipError(BOMB) when two
// members' bytes overlap or reach into the central directory: an archive
// that reuses one deflate stream for many members expands past any sane
// size without ever failing a CRC. Returns the members' data in entry order.
// `headerDone`, when set, hears of each local header once it is read.
std::vector<MemberData> ReadAllMemberData(ByteView file, const ZipArchive &archive,
                                          const RangeDoneFn &headerDone = nullptr);
