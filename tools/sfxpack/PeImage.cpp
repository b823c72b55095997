#include "PeImage.h"

#include "FileStream.h"
#include "PackerError.h"
#include "StrmApi.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace fs = std::filesystem;

namespace {

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

} // namespace

std::optional<TPeHeader> ReadPeImage(const fs::path &file) {
  TFileStream stream(file);
  return ReadPeHeader(stream);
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
  l.OptionalHeaderOffset = l.PeHeaderOffset + kOptionalHeaderOffset;
  const auto sectionCount = ReadPeField(stream, l.PeHeaderOffset + kSectionCountField, 2);
  const auto optionalSize = ReadPeField(stream, l.PeHeaderOffset + kOptionalHeaderSizeField, 2);
  const auto magic = ReadPeField(stream, l.OptionalHeaderOffset, 2);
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
      {kSizeOfInitializedDataField, &l.SizeOfInitializedData},
      {kSectionAlignmentField, &l.SectionAlignment},
      {kFileAlignmentField, &l.FileAlignment},
      {kSizeOfImageField, &l.SizeOfImage},
      {kSizeOfHeadersField, &l.SizeOfHeaders},
      {kCheckSumField, &l.CheckSum},
  };
  for (const auto &field : fields) {
    const auto value = ReadPeField(stream, l.OptionalHeaderOffset + field.offset, 4);
    if (!value)
      return std::nullopt;
    *field.value = *value;
  }
  const auto directoryCount = ReadPeField(stream, l.OptionalHeaderOffset + countField, 4);
  if (!directoryCount || *directoryCount > kMaxDirectories ||
      directories + int64_t(*directoryCount) * kDirectoryEntrySize > l.OptionalHeaderSize ||
      !IsPowerOfTwo(l.SectionAlignment) || !IsPowerOfTwo(l.FileAlignment))
    return std::nullopt;
  l.DirectoriesOffset = l.OptionalHeaderOffset + directories;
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
    struct {
      int64_t offset;
      uint32_t *value;
    } const sectionFields[] = {
        {kSectionVirtualSizeField, &s.VirtualSize},
        {kSectionVirtualAddressField, &s.VirtualAddress},
        {kSectionRawSizeField, &s.RawSize},
        {kSectionRawOffsetField, &s.RawOffset},
        {kSectionCharacteristicsField, &s.Characteristics},
    };
    for (const auto &field : sectionFields) {
      const auto value = ReadPeField(stream, s.EntryOffset + field.offset, 4);
      if (!value)
        return std::nullopt;
      *field.value = *value;
    }
    if (int64_t(s.RawOffset) + s.RawSize > stream.Size())
      return std::nullopt;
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
  const int64_t field = layout.OptionalHeaderOffset + pe::kCheckSumField;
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
