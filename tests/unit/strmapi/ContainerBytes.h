// ContainerBytes.h - builds payload containers byte by byte for the tests,
// independently of the packer, so that a fault shared by the packer and the
// readers does not cancel out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace testbytes {

inline void PutInteger(std::string &out, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline void PutInteger16(std::string &out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

inline void SetInteger(std::string &bytes, size_t offset, int32_t value) {
  std::string field;
  PutInteger(field, value);
  bytes.replace(offset, 4, field);
}

// One container as the format lays it out; every field can be bent.
struct TContainerSpec {
  std::string Stub = std::string("MZ") + std::string(62, '\0');
  int32_t Version = 1;
  uint8_t Flag = 0;
  std::string Library = "LIB";
  std::string ConfigName = "Self.cfg";
  std::string Config = "[Launch]\r\nFile=install.exe\r\n";
  std::string ArchiveName = "Data01.zip";
  std::string Archive = "PK-archive";
  std::optional<int32_t> LibrarySize; // overrides the stored size
  std::optional<int32_t> ConfigSize;
  std::optional<int32_t> ArchiveSize;
  std::optional<uint8_t> ConfigNameLength; // overrides the stored length byte
  std::string Gap;                         // bytes between the archive data and the trailer
  std::optional<int32_t> Trailer;          // overrides H
  size_t CutArchiveData = 0;               // bytes of the archive data left out

  int32_t HeaderOffset() const { return static_cast<int32_t>(Stub.size()); }

  std::string Build() const {
    std::string out = Stub;
    PutInteger(out, Version);
    out.push_back(static_cast<char>(Flag));
    PutInteger(out, LibrarySize.value_or(static_cast<int32_t>(Library.size())));
    out += Library;
    out.push_back(static_cast<char>(ConfigNameLength.value_or(uint8_t(ConfigName.size()))));
    out += ConfigName;
    PutInteger(out, ConfigSize.value_or(static_cast<int32_t>(Config.size())));
    out += Config;
    out.push_back(static_cast<char>(ArchiveName.size()));
    out += ArchiveName;
    PutInteger(out, ArchiveSize.value_or(static_cast<int32_t>(Archive.size())));
    out += Archive.substr(0, Archive.size() - CutArchiveData);
    out += Gap;
    PutInteger(out, Trailer.value_or(HeaderOffset()));
    return out;
  }
};

// The start of a PE image, as far as the readers look: "MZ", e_lfanew, the
// "PE\0\0" signature, a file header and an optional header with 16 data
// directories, the security directory (index 4) left empty.
inline std::string PeStub(bool plus, size_t totalSize = 1024) {
  const size_t peAt = 0x80;
  std::string out(totalSize, '\0');
  out[0] = 'M';
  out[1] = 'Z';
  SetInteger(out, 0x3C, static_cast<int32_t>(peAt));
  out.replace(peAt, 4, std::string("PE\0\0", 4));
  const uint16_t optionalSize = plus ? 240 : 224;
  std::string sizeField;
  PutInteger16(sizeField, optionalSize);
  out.replace(peAt + 4 + 16, 2, sizeField);
  std::string magic;
  PutInteger16(magic, plus ? 0x20B : 0x10B);
  const size_t optionalAt = peAt + 24;
  out.replace(optionalAt, 2, magic);
  SetInteger(out, optionalAt + (plus ? 108 : 92), 16);
  return out;
}

inline size_t SecurityDirectoryAt(bool plus) { return 0x80 + 24 + (plus ? 112 : 96) + 4 * 8; }

// Sets the security directory of a PeStub-built image inside `file`.
inline void SetSecurityDirectory(std::string &file, bool plus, int32_t offset, int32_t size) {
  SetInteger(file, SecurityDirectoryAt(plus), offset);
  SetInteger(file, SecurityDirectoryAt(plus) + 4, size);
}

} // namespace testbytes
