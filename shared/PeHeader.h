// PeHeader.h - the PE image format (a Windows program or DLL) as far as the
// stub and the packer read it, with every offset written down here once.
// The stub reads the machine type and kind of image from the file header,
// the security directory that names a signed file's certificate table
// (PayloadFormat.h says how the container sits before it), and the file
// version of the version resource (of the engine library). ReadPeLayout
// reads the whole header, for the version resource and for the packer,
// which rewrites an image's resources for branding.
// Every field is untrusted: one outside the file means "not that kind of PE".
#pragma once

#include "Stream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// The optional header (offsets from its start). The fields up to the
// checksum stand at the same offsets in PE32 and PE32+.
constexpr uint32_t kMagicPe32 = 0x10B; // +0: 2 bytes
constexpr uint32_t kMagicPe32Plus = 0x20B;
constexpr int64_t kSizeOfInitializedDataField = 8; // 4 bytes
constexpr int64_t kSectionAlignmentField = 32;     // 4 bytes
constexpr int64_t kFileAlignmentField = 36;        // 4 bytes
constexpr int64_t kSizeOfImageField = 56;          // 4 bytes
constexpr int64_t kSizeOfHeadersField = 60;        // 4 bytes
constexpr int64_t kCheckSumField = 64;             // 4 bytes
constexpr int64_t kPe32DirectoryCountField = 92;   // NumberOfRvaAndSizes: 4 bytes
constexpr int64_t kPe32Directories = 96;           // the data directories begin here
constexpr int64_t kPe32PlusDirectoryCountField = 108;
constexpr int64_t kPe32PlusDirectories = 112;
constexpr int64_t kMaxDirectories = 16;         // NumberOfRvaAndSizes at the most
constexpr int64_t kDirectoryEntrySize = 8;      // offset (4 bytes), size (4 bytes)
constexpr int64_t kResourceDirectory = 2;       // index of the resource table
constexpr int64_t kSecurityDirectory = 4;       // index of the certificate table
constexpr int64_t kBaseRelocationDirectory = 5; // index of the base relocations
// The section table, behind the optional header: 40-byte headers.
constexpr int64_t kSectionCountField = 4 + 2; // 2 bytes, in the file header
constexpr int64_t kSectionHeaderSize = 40;
constexpr int64_t kSectionNameSize = 8;              // +0, padded with NULs
constexpr int64_t kSectionVirtualSizeField = 8;      // 4 bytes
constexpr int64_t kSectionVirtualAddressField = 12;  // 4 bytes
constexpr int64_t kSectionRawSizeField = 16;         // 4 bytes (SizeOfRawData)
constexpr int64_t kSectionRawOffsetField = 20;       // 4 bytes (PointerToRawData)
constexpr int64_t kSectionCharacteristicsField = 36; // 4 bytes, IMAGE_SCN_*
// A resource directory: 16 bytes, then its named entries, then its entries by
// number, 8 bytes each: the name or number (4), the offset of what it leads
// to (4, high bit: another directory), from the start of the resource table.
constexpr int64_t kResourceNamedCountField = 12; // 2 bytes
constexpr int64_t kResourceIdCountField = 14;    // 2 bytes
constexpr int64_t kResourceEntries = 16;
constexpr int64_t kResourceEntrySize = 8;
constexpr uint32_t kResourceSubdirectory = 0x80000000u;
constexpr uint32_t kVersionResourceType = 16; // RT_VERSION
constexpr uint32_t kRawDataResourceType = 10; // RT_RCDATA
// A name: its length in UTF-16 units (2 bytes), then the units.
// A data entry: the data's address (4, relative to the image), size (4),
// code page (4) and 4 reserved bytes.
constexpr int64_t kResourceDataEntrySize = 16;
constexpr int64_t kResourceDataCodePageField = 8;
// The version data begins with VS_VERSIONINFO's length, value length and type
// (2 bytes each) and the key "VS_VERSION_INFO" in UTF-16 with its NUL, then
// VS_FIXEDFILEINFO on the next 4-byte boundary.
constexpr int64_t kFixedFileInfoOffset = 40;
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr int64_t kFileVersionMsField = 8;  // 4 bytes: major << 16 | minor
constexpr int64_t kFileVersionLsField = 12; // 4 bytes: patch << 16 | build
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

// A little-endian field of `width` (2 or 4) bytes at `offset`, or nothing
// when it does not lie wholly inside the stream: every read of the headers
// goes through it. Moves the position.
std::optional<uint32_t> ReadPeField(TStream &stream, int64_t offset, int width);

// "MZ" at the start, e_lfanew leading to "PE\0\0" and the 20-byte file header
// behind it; nothing for any other stream, including one cut short inside
// those headers. Moves the position; never throws for a short stream.
std::optional<TPeHeader> ReadPeHeader(TStream &stream);

// One entry of the section table, with where the entry itself lies.
struct TPeSection {
  std::string Name; // up to 8 bytes, without the NUL padding
  uint32_t VirtualSize = 0;
  uint32_t VirtualAddress = 0;
  uint32_t RawSize = 0;   // SizeOfRawData
  uint32_t RawOffset = 0; // PointerToRawData
  uint32_t Characteristics = 0;
  int64_t EntryOffset = 0; // file offset of its 40-byte table entry

  // How far it reaches in memory: its virtual size, or for a linker that
  // leaves that 0, its raw size.
  uint32_t Extent() const { return VirtualSize ? VirtualSize : RawSize; }
};

// A data directory entry as the layout reads it: an RVA, not a file offset
// (TPeDirectory keeps the security directory's file offset).
struct TPeDataDirectory {
  uint32_t Rva = 0;
  uint32_t Size = 0;
};

// The headers that reading an image's resources and rewriting its sections
// need, with the file offsets of the fields that the packer changes.
struct TPeLayout {
  TPeHeader Image;
  bool Pe32Plus = false;
  int64_t PeHeaderOffset = 0;       // where "PE\0\0" stands: e_lfanew
  int64_t OptionalHeaderOffset = 0; // behind the file header
  uint16_t OptionalHeaderSize = 0;
  uint32_t SizeOfInitializedData = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t CheckSum = 0;
  std::vector<TPeDataDirectory> Directories; // NumberOfRvaAndSizes of them
  int64_t DirectoriesOffset = 0;
  std::vector<TPeSection> Sections; // in table order
  int64_t SectionTableOffset = 0;
};

// The whole header of a PE image held in `stream`: file header, optional
// header, data directories and section table. Nothing when ReadPeHeader would
// give nothing, or when the optional header or the section table is cut
// short or inconsistent (sizes that overrun, alignments that are not powers
// of two).
std::optional<TPeLayout> ReadPeLayout(TStream &stream);

// Where the image's bytes at [rva, rva + length) lie in the file, or nothing
// when they are not wholly inside the mapped part of one section's raw data.
std::optional<int64_t> PeFileOffset(const TPeLayout &layout, uint32_t rva, uint64_t length);

// Where the data of the resource of numbered type `type` and name `name`
// lies in the file (its first language): the offset and the size. The name
// is compared unit by unit, as the resource compiler stored it (in upper
// case). Nothing when the image has no such resource, or when any step of
// the way lies outside the stream. Moves the position; never throws for a
// short stream.
std::optional<TPeDirectory> FindNamedResource(TStream &stream, uint32_t type,
                                              std::u16string_view name);

// The file version of the image's version resource (its first one), as
// major << 48 | minor << 32 | patch << 16 | build; nothing when the image has
// none that lies wholly inside the stream. Moves the position; never throws
// for a short stream.
std::optional<uint64_t> ReadFileVersion(TStream &stream);
