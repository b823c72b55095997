// ZipFormat.h: the ZIP records that the reader uses, as the published ZIP
// format (APPNOTE) lays them out. All integers are little-endian; offsets
// are from the start of each record.
#pragma once

#include <cstdint>

namespace zipfmt {

// End of central directory record: 22 bytes + comment.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEndSize = 22;
constexpr uint32_t kEndDisk = 4;          // 2  number of this disk
constexpr uint32_t kEndCdDisk = 6;        // 2  disk where the central directory starts
constexpr uint32_t kEndEntriesOnDisk = 8; // 2
constexpr uint32_t kEndEntries = 10;      // 2  total number of entries
constexpr uint32_t kEndCdSize = 12;       // 4
constexpr uint32_t kEndCdOffset = 16;     // 4  relative to the start of the archive
constexpr uint32_t kEndCommentLength = 20; // 2
constexpr uint32_t kMaxComment = 0xFFFF;   // so the end record lies in the last 64 KiB + 22 bytes

// ZIP64 end of central directory locator: 20 bytes, right before the end record.
constexpr uint32_t kLocatorSignature = 0x07064b50;
constexpr uint32_t kLocatorSize = 20;
constexpr uint32_t kLocatorDisk = 4;         // 4  disk with the ZIP64 end record
constexpr uint32_t kLocatorEndOffset = 8;    // 8  offset of the ZIP64 end record
constexpr uint32_t kLocatorTotalDisks = 16;  // 4

// ZIP64 end of central directory record: 56 bytes + extensible data.
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kEnd64Size = 56;
constexpr uint32_t kEnd64RecordSize = 4;    // 8  size of the record after this field
constexpr uint32_t kEnd64MadeBy = 12;       // 2
constexpr uint32_t kEnd64VersionNeeded = 14; // 2
constexpr uint32_t kEnd64Disk = 16;         // 4
constexpr uint32_t kEnd64CdDisk = 20;       // 4
constexpr uint32_t kEnd64EntriesOnDisk = 24; // 8
constexpr uint32_t kEnd64Entries = 32;      // 8  total number of entries
constexpr uint32_t kEnd64CdSize = 40;       // 8
constexpr uint32_t kEnd64CdOffset = 48;     // 8

// Central directory header: 46 bytes + name + extra + comment.
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kCentralSize = 46;
constexpr uint32_t kCentralMadeBy = 4;      // 2  high byte: host system
constexpr uint32_t kCentralVersionNeeded = 6; // 2
constexpr uint32_t kCentralFlags = 8;       // 2
constexpr uint32_t kCentralMethod = 10;     // 2
constexpr uint32_t kCentralDosTime = 12;    // 4  time (low half), date (high half)
constexpr uint32_t kCentralCrc = 16;        // 4
constexpr uint32_t kCentralCompressed = 20; // 4
constexpr uint32_t kCentralSize32 = 24;     // 4  uncompressed size
constexpr uint32_t kCentralNameLength = 28; // 2
constexpr uint32_t kCentralExtraLength = 30;   // 2
constexpr uint32_t kCentralCommentLength = 32; // 2
constexpr uint32_t kCentralDiskStart = 34;     // 2
constexpr uint32_t kCentralInternalAttr = 36;  // 2
constexpr uint32_t kCentralExternalAttr = 38;  // 4
constexpr uint32_t kCentralLocalOffset = 42;   // 4

// Local file header: 30 bytes + name + extra, then the member's data.
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kLocalSize = 30;
constexpr uint32_t kLocalVersionNeeded = 4; // 2
constexpr uint32_t kLocalFlags = 6;        // 2
constexpr uint32_t kLocalMethod = 8;       // 2
constexpr uint32_t kLocalDosTime = 10;     // 4  time (low half), date (high half)
constexpr uint32_t kLocalCrc = 14;         // 4
constexpr uint32_t kLocalCompressed = 18;  // 4
constexpr uint32_t kLocalSize32 = 22;      // 4
constexpr uint32_t kLocalNameLength = 26;  // 2
constexpr uint32_t kLocalExtraLength = 28; // 2

// Data descriptor after the data when flag bit 3 is set: an optional
// signature, then CRC-32 and the two sizes (4 bytes each, 8 with ZIP64).
constexpr uint32_t kDescriptorSignature = 0x08074b50;

// Version needed to extract (APPNOTE 4.4.3): the feature a member uses.
constexpr uint16_t kVersionStored = 10;
constexpr uint16_t kVersionDeflateOrFolder = 20;
constexpr uint16_t kVersionLzma = 63;
constexpr uint16_t kVersionZip64 = 45;

// General-purpose flag bits.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDeflateMaximum = 0x0002; // bits 1-2 with Deflate: the level used
constexpr uint16_t kFlagLzmaEndMarker = 0x0002;  // bit 1 with LZMA
constexpr uint16_t kFlagDeflateFast = 0x0004;
constexpr uint16_t kFlagDeflateSuperFast = 0x0006;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kFlagMaskedHeaders = 0x2000;

// Methods.
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodLzma = 14; // flag bit 1: an end-of-stream marker follows the data

// Host systems (high byte of "version made by") whose external attributes
// carry Windows attribute bits in the low byte, and Unix's mode in the high half.
constexpr uint8_t kHostMsDos = 0;
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostNtfs = 10;
constexpr uint8_t kHostVfat = 14;

// Extra fields: 2 bytes id, 2 bytes length, then the data.
constexpr uint16_t kExtraZip64 = 0x0001;       // sizes, offset, disk: only those saturated
constexpr uint16_t kExtraNtfs = 0x000a;        // 4 reserved, then tags; tag 1 = 3 FILETIMEs
constexpr uint16_t kExtraTimestamp = 0x5455;   // flags byte, then Unix times (mtime first)
constexpr uint16_t kExtraUnicodePath = 0x7075; // version 1, CRC-32 of the header name, UTF-8 name

constexpr uint32_t kSaturated32 = 0xFFFFFFFF;
constexpr uint16_t kSaturated16 = 0xFFFF;

// Deflate cannot expand more than about 1032:1 (a 258-byte match per
// 2-bit code at best); a claimed ratio beyond this is a bomb or a lie.
constexpr uint64_t kMaxDeflateRatio = 1032;

} // namespace zipfmt
