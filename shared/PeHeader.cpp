#include "PeHeader.h"

#include <climits>

namespace {

// The data directory entry `index` of the optional header behind `peHeader`,
// when the header is one of the two known kinds and holds the entry.
std::optional<TPeDirectory> Directory(TStream &stream, int64_t peHeader, int64_t index) {
  using namespace pe;
  const auto optionalSize = ReadPeField(stream, peHeader + kOptionalHeaderSizeField, 2);
  const int64_t optionalHeader = peHeader + kOptionalHeaderOffset;
  const auto magic = ReadPeField(stream, optionalHeader, 2);
  if (!optionalSize || !magic)
    return std::nullopt;
  int64_t directoryCountField, directories;
  if (*magic == kMagicPe32) {
    directoryCountField = kPe32DirectoryCountField;
    directories = kPe32Directories;
  } else if (*magic == kMagicPe32Plus) {
    directoryCountField = kPe32PlusDirectoryCountField;
    directories = kPe32PlusDirectories;
  } else {
    return std::nullopt;
  }
  const int64_t entry = directories + index * kDirectoryEntrySize;
  const auto directoryCount = ReadPeField(stream, optionalHeader + directoryCountField, 4);
  if (!directoryCount || *directoryCount <= uint32_t(index) ||
      entry + kDirectoryEntrySize > int64_t(*optionalSize))
    return std::nullopt;
  const auto offset = ReadPeField(stream, optionalHeader + entry, 4);
  const auto size = ReadPeField(stream, optionalHeader + entry + 4, 4);
  if (!offset || !size)
    return std::nullopt;
  return TPeDirectory{int64_t(*offset), int64_t(*size)};
}

// The offset of `peHeader`, when the stream starts with "MZ" and e_lfanew
// leads to "PE\0\0".
std::optional<int64_t> PeHeaderOffset(TStream &stream) {
  using namespace pe;
  const auto mz = ReadPeField(stream, 0, 2);
  const auto lfanew = ReadPeField(stream, kNewHeaderOffsetField, 4);
  if (!mz || *mz != kDosSignature || !lfanew || *lfanew > uint32_t(INT32_MAX))
    return std::nullopt;
  const auto signature = ReadPeField(stream, *lfanew, 4);
  if (!signature || *signature != kPeSignature)
    return std::nullopt;
  return int64_t(*lfanew);
}

// The file offset of the image address `rva`, through the section that holds
// it in the file; nothing when none does.
std::optional<int64_t> FileOffsetOf(TStream &stream, int64_t peHeader, uint32_t rva) {
  using namespace pe;
  const auto count = ReadPeField(stream, peHeader + kSectionCountField, 2);
  const auto optionalSize = ReadPeField(stream, peHeader + kOptionalHeaderSizeField, 2);
  if (!count || !optionalSize)
    return std::nullopt;
  const int64_t table = peHeader + kOptionalHeaderOffset + *optionalSize;
  for (uint32_t i = 0; i < *count; ++i) {
    const int64_t section = table + i * kSectionHeaderSize;
    const auto address = ReadPeField(stream, section + kSectionVirtualAddressField, 4);
    const auto rawSize = ReadPeField(stream, section + kSectionRawSizeField, 4);
    const auto rawOffset = ReadPeField(stream, section + kSectionRawOffsetField, 4);
    if (!address || !rawSize || !rawOffset)
      return std::nullopt;
    if (rva >= *address && rva - *address < *rawSize)
      return int64_t(*rawOffset) + (rva - *address);
  }
  return std::nullopt;
}

// In the resource directory at `table` + `directory`: where the entry for
// `id` leads (any entry when `id` is empty), with its subdirectory bit.
std::optional<uint32_t> ResourceEntry(TStream &stream, int64_t table, int64_t directory,
                                      std::optional<uint32_t> id) {
  using namespace pe;
  const auto named = ReadPeField(stream, table + directory + kResourceNamedCountField, 2);
  const auto numbered = ReadPeField(stream, table + directory + kResourceIdCountField, 2);
  if (!named || !numbered)
    return std::nullopt;
  const int64_t entries = table + directory + kResourceEntries;
  for (uint32_t i = id ? *named : 0; i < *named + *numbered; ++i) {
    const auto name = ReadPeField(stream, entries + i * kResourceEntrySize, 4);
    const auto target = ReadPeField(stream, entries + i * kResourceEntrySize + 4, 4);
    if (!name || !target)
      return std::nullopt;
    if (!id || *name == *id)
      return *target;
  }
  return std::nullopt;
}

} // namespace

std::optional<uint32_t> ReadPeField(TStream &stream, int64_t offset, int width) {
  if (offset < 0 || offset > stream.Size() - width)
    return std::nullopt;
  stream.SetPosition(offset);
  uint32_t value = 0;
  for (int i = 0; i < width; ++i)
    value |= uint32_t(ReadByte(stream)) << (8 * i);
  return value;
}

bool TPeHeader::IsProgram() const {
  return (Characteristics & pe::kExecutableImage) && !(Characteristics & pe::kDll);
}

bool TPeHeader::IsLibrary() const {
  return (Characteristics & pe::kExecutableImage) && (Characteristics & pe::kDll);
}

std::optional<TPeHeader> ReadPeHeader(TStream &stream) {
  using namespace pe;
  const std::optional<int64_t> peHeader = PeHeaderOffset(stream);
  if (!peHeader)
    return std::nullopt;
  const auto machine = ReadPeField(stream, *peHeader + kMachineField, 2);
  const auto characteristics = ReadPeField(stream, *peHeader + kCharacteristicsField, 2);
  if (!machine || !characteristics)
    return std::nullopt;
  TPeHeader header;
  header.Machine = uint16_t(*machine);
  header.Characteristics = uint16_t(*characteristics);
  header.Security = Directory(stream, *peHeader, kSecurityDirectory);
  return header;
}

std::optional<uint64_t> ReadFileVersion(TStream &stream) {
  using namespace pe;
  const std::optional<int64_t> peHeader = PeHeaderOffset(stream);
  if (!peHeader)
    return std::nullopt;
  const std::optional<TPeDirectory> resources = Directory(stream, *peHeader, kResourceDirectory);
  if (!resources || resources->Offset == 0)
    return std::nullopt;
  const std::optional<int64_t> table = FileOffsetOf(stream, *peHeader, uint32_t(resources->Offset));
  if (!table)
    return std::nullopt;
  // Type, then the first name and the first language: three levels down.
  std::optional<uint32_t> step = ResourceEntry(stream, *table, 0, kVersionResourceType);
  for (int level = 0; level < 2 && step && (*step & kResourceSubdirectory); ++level)
    step = ResourceEntry(stream, *table, *step & ~kResourceSubdirectory, std::nullopt);
  if (!step || (*step & kResourceSubdirectory))
    return std::nullopt;
  const auto dataAddress = ReadPeField(stream, *table + *step, 4);
  const auto dataSize = ReadPeField(stream, *table + *step + 4, 4);
  if (!dataAddress || !dataSize || *dataSize < kFixedFileInfoOffset + 16)
    return std::nullopt;
  const std::optional<int64_t> data = FileOffsetOf(stream, *peHeader, *dataAddress);
  if (!data)
    return std::nullopt;
  const int64_t fixed = *data + kFixedFileInfoOffset;
  const auto signature = ReadPeField(stream, fixed, 4);
  const auto high = ReadPeField(stream, fixed + kFileVersionMsField, 4);
  const auto low = ReadPeField(stream, fixed + kFileVersionLsField, 4);
  if (!signature || *signature != kFixedFileInfoSignature || !high || !low)
    return std::nullopt;
  return uint64_t(*high) << 32 | *low;
}
