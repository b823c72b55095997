// PeImage.h - the stub and the engine library as PE images: sfxpack packs a
// program and a DLL built for one machine, since the stub can only load an
// engine library of its own machine type and fails at the user's desk
// otherwise ("the unzip library could not be loaded"). The headers are read
// by shared/PeHeader, as the stub reads them; what is here is the packer's
// own: its messages, its checks and the checksum of an image it changed.
#pragma once

#include "PeHeader.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The PE header of `file`, or nothing for a file that is not a PE image.
// Throws EPackerError when the file cannot be read.
std::optional<TPeHeader> ReadPeImage(const std::filesystem::path &file);

// ReadPeLayout of an image held whole in memory; throws EPackerError instead
// of giving nothing.
TPeLayout PeLayoutOf(const std::string &image);

// The PE checksum of `image`, its checksum field (4 bytes at
// `checksumOffset`) taken as zero: the 16-bit words summed with the carries
// folded back in, plus the file's length.
uint32_t PeChecksum(const std::string &image, int64_t checksumOffset);

// After a change to `image` that moved none of the headers `layout` was read
// from: the checksum computed anew over the image as it is now, when it
// carried one. A field of zero (nothing checks it) stays zero.
void RenewChecksum(std::string &image, const TPeLayout &layout);

// A name for a machine type in messages: "x86 (32-bit)", "x86-64", ... or
// the field's value in hex.
std::string MachineName(uint16_t machine);

// Throws EPackerError (exit code 2) unless `stub` is a PE program and
// `library` a PE DLL, both for the same machine.
void CheckStubAndLibrary(const std::filesystem::path &stub, const std::filesystem::path &library);
