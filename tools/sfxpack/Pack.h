// Pack.h - writes an installer: the stub's bytes, the payload container
// (header, library image, configuration entry, archive entry) and the trailer,
// as PayloadFormat.h lays it out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// A part's data: a file on disk, or bytes that sfxpack made itself.
struct TPartSource {
  std::filesystem::path File; // used when Bytes is empty
  std::optional<std::string> Bytes;
};

struct TPackRequest {
  std::filesystem::path Output;
  std::filesystem::path Stub;
  // The stub's image as sfxpack changed it (branded, or its manifest asking
  // for no administrator rights); written in place of Stub's.
  std::optional<std::string> StubBytes;
  std::filesystem::path Library;
  TPartSource Config;
  TPartSource Archive;
  std::string ConfigName;
  std::string ArchiveName;
  bool ShowWindow = false;
  // Zero bytes between the archive's data and the trailer so that the file's
  // size is a multiple of 8: signing then appends its table directly behind
  // the trailer, where the readers look for it.
  bool AlignForSigning = true;
};

// The checks of PackInstaller that need no payload, so that they can come
// before the archive is made or tested: the entry names, and the stub and the
// library (readable, within the format's sizes, a program and a DLL of one
// machine).
void CheckPackFrame(const TPackRequest &request);

// The size of a part's data. Throws EPackerError (naming `what`) for a
// missing or unreadable file, and for more than the format's 2^31 - 1 bytes.
int64_t PartSize(const TPartSource &source, const std::string &what);

// Checks everything first (names, sizes, offsets, readable inputs), then
// writes to a temporary file renamed over Output. Throws EPackerError; on any
// failure no output file is left. Answers the size of the file written.
int64_t PackInstaller(const TPackRequest &request);

// The name an entry gets by default: the base name of its file.
std::string DefaultEntryName(const std::filesystem::path &file);
