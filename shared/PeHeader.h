// PeHeader.h - the few fields of a PE image (a Windows program or DLL) that
// the stub and the packer read: the machine type and kind of image from the
// file header, and the security directory that names a signed file's
// certificate table (PayloadFormat.h says how the container sits before it).
// Every field is untrusted: one outside the file means "not that kind of PE".
#pragma once

#include "StrmApi.h"

#include <cstdint>
#include <optional>

namespace pe {
constexpr uint32_t kDosSignature = 0x5A4D;      // "MZ" at offset 0
constexpr int64_t kNewHeaderOffsetField = 0x3C; // e_lfanew: 4 bytes, offset of "PE\0\0"
constexpr uint32_t kPeSignature = 0x00004550;   // "PE\0\0"
// The file header behind the signature (offsets from the signature).
constexpr int64_t kMachineField = 4;                 // 2 bytes, IMAGE_FILE_MACHINE_*
constexpr int64_t kOptionalHeaderSizeField = 4 + 16; // 2 bytes
constexpr int64_t kCharacteristicsField = 4 + 18;    // 2 bytes, IMAGE_FILE_*
constexpr int64_t kOptionalHeaderOffset = 4 + 20;    // behind signature and file header
constexpr uint16_t kExecutableImage = 0x0002;        // IMAGE_FILE_EXECUTABLE_IMAGE
constexpr uint16_t kDll = 0x2000;                    // IMAGE_FILE_DLL
// The optional header (offsets from its start).
constexpr uint32_t kMagicPe32 = 0x10B; // +0: 2 bytes
constexpr uint32_t kMagicPe32Plus = 0x20B;
constexpr int64_t kPe32DirectoryCountField = 92; // NumberOfRvaAndSizes: 4 bytes
constexpr int64_t kPe32Directories = 96;         // the data directories begin here
constexpr int64_t kPe32PlusDirectoryCountField = 108;
constexpr int64_t kPe32PlusDirectories = 112;
constexpr int64_t kDirectoryEntrySize = 8; // offset (4 bytes), size (4 bytes)
constexpr int64_t kSecurityDirectory = 4;  // index of the certificate table
} // namespace pe

// A data directory entry as stored. The security directory's "virtual
// address" is a file offset.
struct TPeDirectory {
  int64_t Offset = 0;
  int64_t Size = 0;
};

struct TPeHeader {
  uint16_t Machine = 0;
  uint16_t Characteristics = 0;
  // The security directory's entry, when the optional header is one of the
  // two known kinds and holds that entry wholly inside the file; it may be
  // empty (0, 0) in an unsigned file.
  std::optional<TPeDirectory> Security;

  bool IsProgram() const; // an executable image that is not a DLL
  bool IsLibrary() const; // an executable image that is a DLL
};

// "MZ" at the start, e_lfanew leading to "PE\0\0" and the 20-byte file header
// behind it; nothing for any other stream, including one cut short inside
// those headers. Moves the position; never throws for a short stream.
std::optional<TPeHeader> ReadPeHeader(TStream &stream);
