// PeImage.h - the stub and the engine library as PE images: sfxpack packs a
// program and a DLL built for one machine, since the stub can only load an
// engine library of its own machine type and fails at the user's desk
// otherwise ("the unzip library could not be loaded"). The headers are read
// by shared/PeHeader, as the stub reads them.
#pragma once

#include "PeHeader.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class TStream;

// The PE header of `file`, or nothing for a file that is not a PE image.
// Throws EPackerError when the file cannot be read.
std::optional<TPeHeader> ReadPeImage(const std::filesystem::path &file);

// One entry of the section table, with where the entry itself lies.
struct TPeSection {
  std::string Name; // up to 8 bytes, without the NUL padding
  uint32_t VirtualSize = 0;
  uint32_t VirtualAddress = 0;
  uint32_t RawSize = 0;   // SizeOfRawData
  uint32_t RawOffset = 0; // PointerToRawData
  uint32_t Characteristics = 0;
  int64_t EntryOffset = 0; // file offset of its 40-byte table entry
};

// A data directory entry as the rewriting reads it: an RVA, not a file offset.
struct TPeDataDirectory {
  uint32_t Rva = 0;
  uint32_t Size = 0;
};

// The headers that rewriting an image's sections needs, with the file
// offsets of the fields it changes.
struct TPeLayout {
  TPeHeader Image;
  bool Pe32Plus = false;
  int64_t PeHeaderOffset = 0;       // where "PE\0\0" stands: e_lfanew
  int64_t OptionalHeaderOffset = 0; // behind the file header
  uint16_t OptionalHeaderSize = 0;
  uint32_t SizeOfInitializedData = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t CheckSum = 0;
  std::vector<TPeDataDirectory> Directories; // NumberOfRvaAndSizes of them
  int64_t DirectoriesOffset = 0;
  std::vector<TPeSection> Sections; // in table order
  int64_t SectionTableOffset = 0;
};

// The whole header of a PE image held in `stream`: file header, optional
// header, data directories and section table. Nothing when ReadPeImage would
// give nothing, or when the optional header or the section table is cut
// short or inconsistent (sizes that overrun, alignments that are not powers
// of two).
std::optional<TPeLayout> ReadPeLayout(TStream &stream);

// The same of an image held whole in memory; throws EPackerError instead of
// giving nothing.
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
