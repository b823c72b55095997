#include "PeImage.h"

#include "FileStream.h"
#include "PackerError.h"
#include "StrmApi.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Reads `width` (2 or 4) bytes at `offset`; nothing when the file ends first.
std::optional<uint32_t> Field(TStream &stream, int64_t offset, int width) {
  uint8_t b[4] = {};
  stream.SetPosition(offset);
  if (stream.Read(b, size_t(width)) != size_t(width))
    return std::nullopt;
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

} // namespace

std::optional<TPeHeader> ReadPeImage(const fs::path &file) {
  TFileStream stream(file);
  return ReadPeHeader(stream);
}

std::optional<TPeLayout> ReadPeLayout(TStream &stream) {
  using namespace pe;
  using namespace pe_field;
  const auto header = ReadPeHeader(stream);
  if (!header)
    return std::nullopt;
  // ReadPeHeader has checked that e_lfanew leads to a whole file header.
  const int64_t peHeader = *Field(stream, kNewHeaderOffsetField, 4);
  TPeLayout l;
  l.Image = *header;
  l.FileHeaderOffset = peHeader + 4;
  l.OptionalHeaderOffset = peHeader + kOptionalHeaderOffset;
  const auto sectionCount = Field(stream, l.FileHeaderOffset + kNumberOfSections, 2);
  const auto optionalSize = Field(stream, peHeader + kOptionalHeaderSizeField, 2);
  const auto magic = Field(stream, l.OptionalHeaderOffset, 2);
  if (!sectionCount || !optionalSize || !magic ||
      (*magic != kMagicPe32 && *magic != kMagicPe32Plus))
    return std::nullopt;
  l.Pe32Plus = *magic == kMagicPe32Plus;
  l.OptionalHeaderSize = uint16_t(*optionalSize);
  const int64_t countField = l.Pe32Plus ? kPe32PlusDirectoryCountField : kPe32DirectoryCountField;
  const int64_t directories = l.Pe32Plus ? kPe32PlusDirectories : kPe32Directories;
  struct {
    int64_t offset;
    uint32_t *value;
  } const fields[] = {
      {kSizeOfInitializedData, &l.SizeOfInitializedData},
      {kSectionAlignment, &l.SectionAlignment},
      {kFileAlignment, &l.FileAlignment},
      {kSizeOfImage, &l.SizeOfImage},
      {kSizeOfHeaders, &l.SizeOfHeaders},
      {kCheckSum, &l.CheckSum},
  };
  for (const auto &field : fields) {
    const auto value = Field(stream, l.OptionalHeaderOffset + field.offset, 4);
    if (!value)
      return std::nullopt;
    *field.value = *value;
  }
  const auto directoryCount = Field(stream, l.OptionalHeaderOffset + countField, 4);
  if (!directoryCount || *directoryCount > 16 ||
      directories + int64_t(*directoryCount) * kDirectoryEntrySize > l.OptionalHeaderSize ||
      !IsPowerOfTwo(l.SectionAlignment) || !IsPowerOfTwo(l.FileAlignment))
    return std::nullopt;
  l.DirectoriesOffset = l.OptionalHeaderOffset + directories;
  for (uint32_t i = 0; i < *directoryCount; ++i) {
    const auto rva = Field(stream, l.DirectoriesOffset + i * kDirectoryEntrySize, 4);
    const auto size = Field(stream, l.DirectoriesOffset + i * kDirectoryEntrySize + 4, 4);
    if (!rva || !size)
      return std::nullopt;
    l.Directories.push_back({*rva, *size});
  }
  l.SectionTableOffset = l.OptionalHeaderOffset + l.OptionalHeaderSize;
  for (uint32_t i = 0; i < *sectionCount; ++i) {
    TPeSection s;
    s.EntryOffset = l.SectionTableOffset + i * kSectionEntrySize;
    char name[8] = {};
    stream.SetPosition(s.EntryOffset);
    if (stream.Read(name, sizeof name) != sizeof name)
      return std::nullopt;
    s.Name.assign(name, strnlen(name, sizeof name));
    uint32_t *const values[] = {&s.VirtualSize, &s.VirtualAddress, &s.RawSize, &s.RawOffset};
    for (int v = 0; v < 4; ++v) {
      const auto value = Field(stream, s.EntryOffset + 8 + 4 * v, 4);
      if (!value)
        return std::nullopt;
      *values[v] = *value;
    }
    const auto characteristics = Field(stream, s.EntryOffset + 36, 4);
    if (!characteristics || int64_t(s.RawOffset) + s.RawSize > stream.Size())
      return std::nullopt;
    s.Characteristics = *characteristics;
    l.Sections.push_back(std::move(s));
  }
  return l;
}

TPeLayout PeLayoutOf(const std::string &image) {
  TMemoryView stream(image.data(), image.size());
  std::optional<TPeLayout> layout = ReadPeLayout(stream);
  if (!layout)
    throw EPackerError("it is not a PE image with a complete header");
  return std::move(*layout);
}

uint32_t PeChecksum(const std::string &image, int64_t checksumOffset) {
  auto byte = [&](size_t i) -> uint32_t {
    const bool inField = int64_t(i) >= checksumOffset && int64_t(i) < checksumOffset + 4;
    return i < image.size() && !inField ? uint8_t(image[i]) : 0;
  };
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    sum += byte(i) | byte(i + 1) << 8;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum) + uint32_t(image.size());
}

void RenewChecksum(std::string &image, const TPeLayout &layout) {
  if (layout.CheckSum == 0)
    return;
  const int64_t field = layout.OptionalHeaderOffset + pe_field::kCheckSum;
  const uint32_t sum = PeChecksum(image, field);
  for (int i = 0; i < 4; ++i)
    image[size_t(field + i)] = char(sum >> (8 * i));
}

std::string MachineName(uint16_t machine) {
  switch (machine) {
  case 0x014C:
    return "x86 (32-bit)";
  case 0x8664:
    return "x86-64";
  case 0xAA64:
    return "ARM64";
  case 0x01C4:
    return "ARM (32-bit)";
  }
  char hex[24];
  std::snprintf(hex, sizeof hex, "machine type 0x%04X", unsigned(machine));
  return hex;
}

void CheckStubAndLibrary(const fs::path &stub, const fs::path &library) {
  const auto program = ReadPeImage(stub);
  if (!program)
    throw EPackerError("the stub " + stub.string() + " is not a Windows program (no PE image)");
  if (!program->IsProgram())
    throw EPackerError("the stub " + stub.string() +
                       " is a DLL or an object file, not a program; give the stub with --stub "
                       "and the engine library with --library");
  const auto engine = ReadPeImage(library);
  if (!engine)
    throw EPackerError("the library " + library.string() + " is not a Windows DLL (no PE image)");
  if (!engine->IsLibrary())
    throw EPackerError("the library " + library.string() +
                       " is a program, not a DLL; give the engine library with --library");
  if (program->Machine != engine->Machine)
    throw EPackerError("the stub " + stub.string() + " is built for " +
                       MachineName(program->Machine) + " and the library " + library.string() +
                       " for " + MachineName(engine->Machine) +
                       "; the stub cannot load a library of another machine type: pack the "
                       "stub and the library of one build");
}
