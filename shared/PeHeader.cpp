#include "PeHeader.h"

#include "StrmApi.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace {

// The optional header behind "PE\0\0" at `peHeader`, when it is one of the
// two known kinds, with where its directory count and its directories stand
// (file offsets).
struct TOptionalHeader {
  int64_t Offset = 0;
  uint16_t Size = 0;
  bool Pe32Plus = false;
  int64_t DirectoryCountOffset = 0;
  int64_t DirectoriesOffset = 0;
};

std::optional<TOptionalHeader> ReadOptionalHeader(TStream &stream, int64_t peHeader) {
  using namespace pe;
  TOptionalHeader h;
  h.Offset = peHeader + kOptionalHeaderOffset;
  const auto size = ReadPeField(stream, peHeader + kOptionalHeaderSizeField, 2);
  const auto magic = ReadPeField(stream, h.Offset, 2);
  if (!size || !magic || (*magic != kMagicPe32 && *magic != kMagicPe32Plus))
    return std::nullopt;
  h.Size = uint16_t(*size);
  h.Pe32Plus = *magic == kMagicPe32Plus;
  h.DirectoryCountOffset =
      h.Offset + (h.Pe32Plus ? kPe32PlusDirectoryCountField : kPe32DirectoryCountField);
  h.DirectoriesOffset = h.Offset + (h.Pe32Plus ? kPe32PlusDirectories : kPe32Directories);
  return h;
}

// The data directory entry `index` of the optional header behind `peHeader`,
// when the header is one of the two known kinds and holds the entry.
std::optional<TPeDirectory> Directory(TStream &stream, int64_t peHeader, int64_t index) {
  using namespace pe;
  const std::optional<TOptionalHeader> optional = ReadOptionalHeader(stream, peHeader);
  if (!optional)
    return std::nullopt;
  const int64_t entry = optional->DirectoriesOffset + index * kDirectoryEntrySize;
  const auto directoryCount = ReadPeField(stream, optional->DirectoryCountOffset, 4);
  if (!directoryCount || *directoryCount <= uint32_t(index) ||
      entry + kDirectoryEntrySize > optional->Offset + optional->Size)
    return std::nullopt;
  const auto offset = ReadPeField(stream, entry, 4);
  const auto size = ReadPeField(stream, entry + 4, 4);
  if (!offset || !size)
    return std::nullopt;
  return TPeDirectory{int64_t(*offset), int64_t(*size)};
}

// The offset of "PE\0\0", when the stream starts with "MZ" and e_lfanew
// leads to it.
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

// A key of a resource directory: a number, or (when Name is set) a name,
// compared unit by unit with the UTF-16 string that the entry points to.
struct TResourceKey {
  std::optional<uint32_t> Id;
  const std::u16string_view *Name = nullptr;
};

// Whether the named entry's name at `table` + `offset` is `name`.
bool NameIs(TStream &stream, int64_t table, uint32_t offset, std::u16string_view name) {
  const auto length = ReadPeField(stream, table + offset, 2);
  if (!length || *length != name.size())
    return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto unit = ReadPeField(stream, table + offset + 2 + 2 * int64_t(i), 2);
    if (!unit || *unit != name[i])
      return false;
  }
  return true;
}

// In the resource directory at `table` + `directory`: where the entry for
// `key` leads (any entry when the key is empty), with its subdirectory bit.
std::optional<uint32_t> ResourceEntry(TStream &stream, int64_t table, int64_t directory,
                                      const TResourceKey &key) {
  using namespace pe;
  const auto named = ReadPeField(stream, table + directory + kResourceNamedCountField, 2);
  const auto numbered = ReadPeField(stream, table + directory + kResourceIdCountField, 2);
  if (!named || !numbered)
    return std::nullopt;
  const int64_t entries = table + directory + kResourceEntries;
  // Named entries come first, then the numbered ones.
  const uint32_t first = key.Id ? *named : 0;
  const uint32_t end = key.Name ? *named : *named + *numbered;
  for (uint32_t i = first; i < end; ++i) {
    const auto name = ReadPeField(stream, entries + i * kResourceEntrySize, 4);
    const auto target = ReadPeField(stream, entries + i * kResourceEntrySize + 4, 4);
    if (!name || !target)
      return std::nullopt;
    if (key.Id && *name != *key.Id)
      continue;
    if (key.Name && !((*name & kResourceSubdirectory) &&
                      NameIs(stream, table, *name & ~kResourceSubdirectory, *key.Name)))
      continue;
    return *target;
  }
  return std::nullopt;
}

// The data of the resource of `type` and `name`, in its first language: where
// it lies in the file and its size.
std::optional<TPeDirectory> ResourceData(TStream &stream, const TResourceKey &type,
                                         const TResourceKey &name) {
  using namespace pe;
  const std::optional<TPeLayout> layout = ReadPeLayout(stream);
  if (!layout || layout->Directories.size() <= size_t(kResourceDirectory))
    return std::nullopt;
  const TPeDataDirectory &resources = layout->Directories[kResourceDirectory];
  const std::optional<int64_t> table =
      resources.Rva ? PeFileOffset(*layout, resources.Rva, kResourceEntries) : std::nullopt;
  if (!table)
    return std::nullopt;
  // Type, then the name and the first language: three levels down.
  std::optional<uint32_t> step = ResourceEntry(stream, *table, 0, type);
  if (step && (*step & kResourceSubdirectory))
    step = ResourceEntry(stream, *table, *step & ~kResourceSubdirectory, name);
  if (step && (*step & kResourceSubdirectory))
    step = ResourceEntry(stream, *table, *step & ~kResourceSubdirectory, TResourceKey{});
  if (!step || (*step & kResourceSubdirectory))
    return std::nullopt;
  const auto dataAddress = ReadPeField(stream, *table + *step, 4);
  const auto dataSize = ReadPeField(stream, *table + *step + 4, 4);
  if (!dataAddress || !dataSize)
    return std::nullopt;
  const std::optional<int64_t> data = PeFileOffset(*layout, *dataAddress, *dataSize);
  if (!data)
    return std::nullopt;
  return TPeDirectory{*data, int64_t(*dataSize)};
}

// Each 4-byte field at `base` + Offset into its Value; false when one does
// not lie wholly inside the stream.
struct TFieldTarget {
  int64_t Offset;
  uint32_t *Value;
};

bool ReadFields(TStream &stream, int64_t base, std::initializer_list<TFieldTarget> fields) {
  for (const TFieldTarget &field : fields) {
    const std::optional<uint32_t> value = ReadPeField(stream, base + field.Offset, 4);
    if (!value)
      return false;
    *field.Value = *value;
  }
  return true;
}

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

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

std::optional<TPeLayout> ReadPeLayout(TStream &stream) {
  using namespace pe;
  const auto header = ReadPeHeader(stream);
  if (!header)
    return std::nullopt;
  TPeLayout l;
  l.Image = *header;
  // ReadPeHeader has checked that e_lfanew leads to a whole file header.
  l.PeHeaderOffset = *ReadPeField(stream, kNewHeaderOffsetField, 4);
  const auto sectionCount = ReadPeField(stream, l.PeHeaderOffset + kSectionCountField, 2);
  const std::optional<TOptionalHeader> optional = ReadOptionalHeader(stream, l.PeHeaderOffset);
  if (!sectionCount || !optional)
    return std::nullopt;
  l.OptionalHeaderOffset = optional->Offset;
  l.OptionalHeaderSize = optional->Size;
  l.Pe32Plus = optional->Pe32Plus;
  if (!ReadFields(stream, l.OptionalHeaderOffset,
                  {{kSizeOfInitializedDataField, &l.SizeOfInitializedData},
                   {kSectionAlignmentField, &l.SectionAlignment},
                   {kFileAlignmentField, &l.FileAlignment},
                   {kSizeOfImageField, &l.SizeOfImage},
                   {kSizeOfHeadersField, &l.SizeOfHeaders},
                   {kCheckSumField, &l.CheckSum}}))
    return std::nullopt;
  l.DirectoriesOffset = optional->DirectoriesOffset;
  const auto directoryCount = ReadPeField(stream, optional->DirectoryCountOffset, 4);
  if (!directoryCount || *directoryCount > kMaxDirectories ||
      l.DirectoriesOffset + int64_t(*directoryCount) * kDirectoryEntrySize >
          l.OptionalHeaderOffset + l.OptionalHeaderSize ||
      !IsPowerOfTwo(l.SectionAlignment) || !IsPowerOfTwo(l.FileAlignment))
    return std::nullopt;
  for (uint32_t i = 0; i < *directoryCount; ++i) {
    const int64_t entry = l.DirectoriesOffset + i * kDirectoryEntrySize;
    const auto rva = ReadPeField(stream, entry, 4);
    const auto size = ReadPeField(stream, entry + 4, 4);
    if (!rva || !size)
      return std::nullopt;
    l.Directories.push_back({*rva, *size});
  }
  l.SectionTableOffset = l.OptionalHeaderOffset + l.OptionalHeaderSize;
  for (uint32_t i = 0; i < *sectionCount; ++i) {
    TPeSection s;
    s.EntryOffset = l.SectionTableOffset + i * kSectionHeaderSize;
    char name[kSectionNameSize] = {};
    stream.SetPosition(s.EntryOffset);
    if (stream.Read(name, sizeof name) != sizeof name)
      return std::nullopt;
    s.Name.assign(name, strnlen(name, sizeof name));
    if (!ReadFields(stream, s.EntryOffset,
                    {{kSectionVirtualSizeField, &s.VirtualSize},
                     {kSectionVirtualAddressField, &s.VirtualAddress},
                     {kSectionRawSizeField, &s.RawSize},
                     {kSectionRawOffsetField, &s.RawOffset},
                     {kSectionCharacteristicsField, &s.Characteristics}}))
      return std::nullopt;
    if (int64_t(s.RawOffset) + s.RawSize > stream.Size())
      return std::nullopt;
    l.Sections.push_back(std::move(s));
  }
  return l;
}

std::optional<int64_t> PeFileOffset(const TPeLayout &layout, uint32_t rva, uint64_t length) {
  for (const TPeSection &s : layout.Sections) {
    if (rva < s.VirtualAddress)
      continue;
    // Raw bytes beyond the section's extent are file padding, not mapped.
    const uint64_t inside = rva - s.VirtualAddress;
    const uint64_t mapped = std::min(s.RawSize, s.Extent());
    // (An empty resource may stand at the very end.)
    if (inside <= mapped && length <= mapped - inside)
      return int64_t(s.RawOffset + inside);
  }
  return std::nullopt;
}

std::optional<TPeDirectory> FindNamedResource(TStream &stream, uint32_t type,
                                              std::u16string_view name) {
  return ResourceData(stream, TResourceKey{type, nullptr}, TResourceKey{std::nullopt, &name});
}

std::optional<uint64_t> ReadFileVersion(TStream &stream) {
  using namespace pe;
  const std::optional<TPeDirectory> data =
      ResourceData(stream, TResourceKey{kVersionResourceType, nullptr}, TResourceKey{});
  if (!data || data->Size < kFixedFileInfoOffset + 16)
    return std::nullopt;
  const int64_t fixed = data->Offset + kFixedFileInfoOffset;
  const auto signature = ReadPeField(stream, fixed, 4);
  const auto high = ReadPeField(stream, fixed + kFileVersionMsField, 4);
  const auto low = ReadPeField(stream, fixed + kFileVersionLsField, 4);
  if (!signature || *signature != kFixedFileInfoSignature || !high || !low)
    return std::nullopt;
  return uint64_t(*high) << 32 | *low;
}
