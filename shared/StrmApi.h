// StrmApi.h - reading the payload container: the stream routines ReadByte,
// ReadInteger and ReadShortString, the copying of an entry's data, and the
// two walks of the container (start-up's and the run sequence's).
// Portable: the stub, the packer and the tests share it.
#pragma once

#include "Stream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Each reads at the position and leaves it behind what it read; each throws
// EAppError "Stream read error" when the stream ends first.
uint8_t ReadByte(TStream &stream);
int32_t ReadInteger(TStream &stream);
// The length byte L, then L bytes; the result ends at the first NUL, while the
// position always advances by 1 + L.
std::string ReadShortString(TStream &stream);

// Moves exactly `size` bytes from the position to `sink`, in one or more
// pieces, and advances the position by `size`. A negative size, or one that
// runs past the end, throws "Stream read error" before anything reaches the
// sink. An empty sink steps over the data after the same check, reading none.
using TDataSink = std::function<void(const uint8_t *data, size_t size)>;
void CopyEntryData(TStream &stream, int32_t size, const TDataSink &sink);

// --- start-up's walk, step by step (the caller writes files in between) ---

// The Authenticode certificate table that the PE's security directory (data
// directory 4 of the optional header) names. Signing appends it behind
// everything, so a signed installer's container ends where the table begins.
struct TCertificateTable {
  int64_t Offset = 0; // a file offset, not an RVA
  int64_t Size = 0;
};

// The certificate table, when the stream is a PE image whose security
// directory names a non-empty table that ends exactly at the end of the
// stream. Anything else, including a malformed or truncated PE header, gives
// nothing: such a file is read as an unsigned one. Moves the position.
std::optional<TCertificateTable> FindCertificateTable(TStream &stream);

// Where the container trailer ends: the certificate table's offset for a
// signed file, the stream's size for every other file. Moves the position.
int64_t ContainerEnd(TStream &stream);

struct TContainerHeader {
  int32_t HeaderOffset = 0;
  int32_t FormatVersion = 0;
  uint8_t ShowWindowByte = 0;
  bool ShowWindowFlag = false; // the flag byte equals 1
  int64_t TrailerPos = 0;      // ContainerEnd - 4
};

// Reads the trailer (four bytes before ContainerEnd) and the format version.
// Returns nothing when the file holds no container: a trailer that is
// negative or leaves fewer than four bytes before the trailer's end, or a
// version other than 1. When it returns a header, the position is at the
// library size field and ShowWindowFlag is read.
std::optional<TContainerHeader> ReadContainerHeader(TStream &stream);
// The same for a container known to end at `containerEnd` (a file with a
// payload record): its trailer is the four bytes before it.
std::optional<TContainerHeader> ReadContainerHeaderAt(TStream &stream, int64_t containerEnd);

struct TLibraryImage {
  int32_t DataSize = 0;
  int64_t DataPos = 0; // behind the size field
};

// Reads the library size and hands the library image to `sink`.
TLibraryImage ReadLibraryImage(TStream &stream, const TDataSink &sink);

struct TNamedEntry {
  int64_t EntryPos = 0; // where the entry's name length byte stands
  std::string Name;
  int32_t DataSize = 0;
  int64_t DataPos = 0;
};

// Reads a named entry (name, data size) and hands its data to `sink`.
TNamedEntry ReadNamedEntry(TStream &stream, const TDataSink &sink);

// The position, once the configuration entry has been read, as the signed
// 32-bit offset that ArchiveEntryPos holds. Throws "Stream read error" when it
// lies beyond 2^31-1, where the stored offset would point somewhere else.
int32_t CurrentArchiveEntryPos(const TStream &stream);

// --- the whole walk at once, for the packer and the tests ---

struct TContainerLayout {
  TContainerHeader Header;
  int32_t LibrarySize = 0;
  int64_t LibraryPos = 0;
  TNamedEntry Config;
  int32_t ArchiveEntryPos = 0;
  TNamedEntry Archive;
};

// Start-up's walk followed by the run sequence's walk, reading nothing but
// the headers: every data size is checked against the end as the copying
// would, but no data is read. Returns nothing when the file holds no
// container; throws "Stream read error" where a read runs past the end, and
// where the archive entry would begin beyond a signed 32-bit offset.
// With `containerEnd` (a file with a payload record) the trailer is the four
// bytes before it, whatever lies behind.
std::optional<TContainerLayout> WalkContainer(TStream &stream,
                                              std::optional<int64_t> containerEnd = {});

// The run sequence's walk: sets the position to `archiveEntryPos` and reads
// the archive entry, whose data goes to `sink`.
TNamedEntry ReadArchiveEntry(TStream &stream, int32_t archiveEntryPos, const TDataSink &sink);
