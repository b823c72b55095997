#include "PeImage.h"

#include "FileStream.h"
#include "PackerError.h"

#include <cstdio>

namespace fs = std::filesystem;

std::optional<TPeHeader> ReadPeImage(const fs::path &file) {
  TFileStream stream(file);
  return ReadPeHeader(stream);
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
