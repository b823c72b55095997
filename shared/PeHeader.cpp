#include "PeHeader.h"

#include <climits>

namespace {

// A little-endian field of `width` (2 or 4) bytes, or nothing when it does
// not lie wholly inside the stream.
std::optional<uint32_t> Field(TStream &stream, int64_t offset, int width) {
  if (offset < 0 || offset > stream.Size() - width)
    return std::nullopt;
  stream.SetPosition(offset);
  uint32_t value = 0;
  for (int i = 0; i < width; ++i)
    value |= uint32_t(ReadByte(stream)) << (8 * i);
  return value;
}

std::optional<TPeDirectory> SecurityDirectory(TStream &stream, int64_t peHeader) {
  using namespace pe;
  const auto optionalSize = Field(stream, peHeader + kOptionalHeaderSizeField, 2);
  const int64_t optionalHeader = peHeader + kOptionalHeaderOffset;
  const auto magic = Field(stream, optionalHeader, 2);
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
  const int64_t securityEntry = directories + kSecurityDirectory * kDirectoryEntrySize;
  const auto directoryCount = Field(stream, optionalHeader + directoryCountField, 4);
  if (!directoryCount || *directoryCount <= uint32_t(kSecurityDirectory) ||
      securityEntry + kDirectoryEntrySize > int64_t(*optionalSize))
    return std::nullopt;
  const auto offset = Field(stream, optionalHeader + securityEntry, 4);
  const auto size = Field(stream, optionalHeader + securityEntry + 4, 4);
  if (!offset || !size)
    return std::nullopt;
  return TPeDirectory{int64_t(*offset), int64_t(*size)};
}

} // namespace

bool TPeHeader::IsProgram() const {
  return (Characteristics & pe::kExecutableImage) && !(Characteristics & pe::kDll);
}

bool TPeHeader::IsLibrary() const {
  return (Characteristics & pe::kExecutableImage) && (Characteristics & pe::kDll);
}

std::optional<TPeHeader> ReadPeHeader(TStream &stream) {
  using namespace pe;
  const auto mz = Field(stream, 0, 2);
  const auto lfanew = Field(stream, kNewHeaderOffsetField, 4);
  if (!mz || *mz != kDosSignature || !lfanew || *lfanew > uint32_t(INT32_MAX))
    return std::nullopt;
  const int64_t peHeader = *lfanew;
  const auto signature = Field(stream, peHeader, 4);
  const auto machine = Field(stream, peHeader + kMachineField, 2);
  const auto characteristics = Field(stream, peHeader + kCharacteristicsField, 2);
  if (!signature || *signature != kPeSignature || !machine || !characteristics)
    return std::nullopt;
  TPeHeader header;
  header.Machine = uint16_t(*machine);
  header.Characteristics = uint16_t(*characteristics);
  header.Security = SecurityDirectory(stream, peHeader);
  return header;
}
