// PeImage.h - the stub and the engine library as PE images: sfxpack packs a
// program and a DLL built for one machine, since the stub can only load an
// engine library of its own machine type and fails at the user's desk
// otherwise ("the unzip library could not be loaded").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// What the PE file header says about an image.
struct TPeImage {
  uint16_t Machine = 0;         // IMAGE_FILE_MACHINE_*
  uint16_t Characteristics = 0; // IMAGE_FILE_*
  bool IsProgram() const;       // an executable image that is not a DLL
  bool IsLibrary() const;       // an executable image that is a DLL
};

// The file header of `file`: "MZ" at the start, e_lfanew leading to "PE\0\0"
// and the 20-byte file header behind it. Nothing for any other file,
// including one cut short inside those headers. Throws EPackerError when the
// file cannot be read.
std::optional<TPeImage> ReadPeImage(const std::filesystem::path &file);

// A name for a machine type in messages: "x86 (32-bit)", "x86-64", ... or
// the field's value in hex.
std::string MachineName(uint16_t machine);

// Throws EPackerError (exit code 2) unless `stub` is a PE program and
// `library` a PE DLL, both for the same machine.
void CheckStubAndLibrary(const std::filesystem::path &stub, const std::filesystem::path &library);
