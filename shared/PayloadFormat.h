// PayloadFormat.h - the payload container that sfxpack appends behind the
// stub's program image, written down once for the stub, the packer and the
// tests. All integers are little-endian; 32-bit fields are read as signed.
// Every offset is absolute from the start of the file. Records follow each
// other with no gap, padding, magic number or checksum.
//
//   file            stub image | container | trailer
//   container       header | library image | configuration entry | archive entry
//
//   header (at H, the value the trailer holds)
//     +0  4  format version        must be kFormatVersion
//     +4  1  show-window flag      kShowWindow shows the progress window; any other value is silent
//     +5  4  library size n
//     +9  n  library image         the engine library's file, byte for byte, without a name
//
//   named entry (configuration entry, then archive entry)
//     +0    1  name length L       0..255
//     +1    L  name                ANSI bytes, no NUL stored; written into the work folder under it
//     +1+L  4  data size D
//     +5+L  D  data                the configuration INI text / a complete ZIP file
//
//   trailer (file size - 4)
//     +0  4  H
//
// Nothing behind the archive entry's data is read: bytes between its end and
// the trailer are ignored. sfxpack puts up to seven zero bytes there so that
// the file's size is a multiple of kSigningAlignment.
//
// Signed files. Authenticode signing pads the file to a multiple of eight
// bytes and appends a certificate table, named by the PE's security directory
// (data directory 4; its "virtual address" is a file offset; PeHeader.h has
// the fields that lead there). When that table is not empty and ends exactly
// at the end of the file, the trailer is read from the four bytes before the
// table's offset instead of the file's last four; every other file is read as
// above.
//
// The payload record. The stub as built carries a resource of kRecordSize
// zero bytes (type RT_RCDATA, name kRecordResourceName); sfxpack fills it in
// the stub image of every installer it writes, so that the stub and sfxpack
// can tell a damaged or incomplete file from a good one before anything is
// written. It lies inside the stub image, which signing leaves alone (signing
// changes only the PE checksum and the security directory, and appends the
// certificate table behind the container). All CRCs are the ZIP format's
// CRC-32 (Crc32.h).
//
//   record (the resource's data)
//     +0   4  tag                  kRecordTag; 0 in the stub as built: no record
//     +4   4  header offset H      where the container begins
//     +8   4  container size       the bytes from H through the trailer
//     +12  4  library CRC-32       of the library image's n bytes
//     +16  4  configuration CRC-32 of the configuration entry whole: length
//                                  byte, name, data size field and data
//     +20  4  container CRC-32     of the container size bytes from H
//     +24  4  record CRC-32        of the record's bytes +0 to +23
//     +28  4  reserved, zero
//
// A file with a record holds its container at [H, H + container size), the
// trailer in the last four of those bytes; whatever lies behind (the padding
// and certificate table of signing, bytes appended later) is not read. A file
// shorter than that, or whose bytes there differ from the record, is damaged.
// A stub without the resource, or with its zero bytes, reads as before.
#pragma once

#include <climits>
#include <cstdint>

namespace payload {

constexpr int32_t kFormatVersion = 1;
constexpr uint8_t kShowWindow = 1;
constexpr uint8_t kSilent = 0;

constexpr int64_t kTrailerSize = 4;
constexpr int64_t kHeaderVersionOffset = 0;
constexpr int64_t kHeaderFlagOffset = 4;
constexpr int64_t kHeaderLibrarySizeOffset = 5;
constexpr int64_t kHeaderSize = 9; // the library image starts here

constexpr int64_t kEntryNameLengthSize = 1;
constexpr int64_t kEntryDataSizeSize = 4;
constexpr int kMaxEntryNameLength = 255;

// The bytes a named entry takes: length byte, name, data size field, data.
constexpr int64_t NamedEntrySize(int64_t nameLength, int64_t dataSize) {
  return kEntryNameLengthSize + nameLength + kEntryDataSizeSize + dataSize;
}

// Every size and offset is read as a signed 32-bit value; the packer keeps the
// whole file below this.
constexpr int64_t kMaxFileSize = INT32_MAX;

// Signing pads to this before the certificate table; a file already of such a
// size keeps its trailer directly in front of the table.
constexpr int64_t kSigningAlignment = 8;

// The payload record (above).
inline constexpr char16_t kRecordResourceName[] = u"PAYLOADRECORD";
constexpr uint32_t kRecordTag = 0x52505853; // "SXPR"
constexpr int64_t kRecordSize = 32;
constexpr int64_t kRecordTagOffset = 0;
constexpr int64_t kRecordHeaderOffsetOffset = 4;
constexpr int64_t kRecordContainerSizeOffset = 8;
constexpr int64_t kRecordLibraryCrcOffset = 12;
constexpr int64_t kRecordConfigCrcOffset = 16;
constexpr int64_t kRecordContainerCrcOffset = 20;
constexpr int64_t kRecordCrcOffset = 24; // covers the bytes in front of it

} // namespace payload
