#include "PeImage.h"

#include "FileStream.h"
#include "PackerError.h"
#include "PayloadFormat.h"

#include <cstdio>

namespace fs = std::filesystem;

namespace {

// The file header behind the "PE\0\0" signature (all little-endian).
constexpr int64_t kMachineField = 4;          // 2 bytes
constexpr int64_t kCharacteristicsField = 22; // 2 bytes
constexpr int64_t kFileHeaderEnd = 24;

constexpr uint16_t kExecutableImage = 0x0002; // IMAGE_FILE_EXECUTABLE_IMAGE
constexpr uint16_t kDll = 0x2000;             // IMAGE_FILE_DLL

// Reads `width` (2 or 4) bytes at `offset`; nothing when the file ends first.
std::optional<uint32_t> Field(TStream &stream, int64_t offset, int width) {
  uint8_t b[4] = {};
  stream.SetPosition(offset);
  if (stream.Read(b, size_t(width)) != size_t(width))
    return std::nullopt;
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

} // namespace

bool TPeImage::IsProgram() const {
  return (Characteristics & kExecutableImage) && !(Characteristics & kDll);
}

bool TPeImage::IsLibrary() const {
  return (Characteristics & kExecutableImage) && (Characteristics & kDll);
}

std::optional<TPeImage> ReadPeImage(const fs::path &file) {
  using namespace payload::pe;
  TFileStream stream(file);
  const auto mz = Field(stream, 0, 2);
  const auto lfanew = Field(stream, kNewHeaderOffsetField, 4);
  if (!mz || *mz != kDosSignature || !lfanew || *lfanew > uint32_t(stream.Size()))
    return std::nullopt;
  const int64_t pe = *lfanew;
  const auto signature = Field(stream, pe, 4);
  const auto machine = Field(stream, pe + kMachineField, 2);
  const auto characteristics = Field(stream, pe + kCharacteristicsField, 2);
  if (!signature || *signature != kPeSignature || !machine || !characteristics ||
      pe + kFileHeaderEnd > stream.Size())
    return std::nullopt;
  return TPeImage{uint16_t(*machine), uint16_t(*characteristics)};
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
