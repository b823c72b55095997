#include "PeImage.h"

#include "FileStream.h"
#include "LittleEndian.h"
#include "PackerError.h"
#include "StrmApi.h"

#include <cstdio>
#include <utility>

namespace fs = std::filesystem;

std::optional<TPeHeader> ReadPeImage(const fs::path &file) {
  TFileStream stream(file);
  return ReadPeHeader(stream);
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
  PutLe(image, size_t(field), PeChecksum(image, field), 4);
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
  // The text takes 19 characters and the NUL, as a 16-bit value never needs more than four hex
  // digits.
  char hex[24];
  std::snprintf(hex, sizeof hex, "machine type 0x%04X", unsigned(machine));
  return hex;
}

// Each file's own kind is checked before the machine types are compared, so that a stub and a
// library given the wrong way round are reported as that. The comparison also relies on both
// headers having been found.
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
