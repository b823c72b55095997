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
  std::filesystem::path Library;
  TPartSource Config;
  TPartSource Archive;
  std::string ConfigName;
  std::string ArchiveName;
  bool ShowWindow = false;
  // The stub's manifest asks for no administrator rights (StubManifest.h).
  bool PerUser = false;
  // Zero bytes between the archive's data and the trailer so that the file's
  // size is a multiple of 8: signing then appends its table directly behind
  // the trailer, where the readers look for it.
  bool AlignForSigning = true;
};

// Checks everything first (names, sizes, offsets, readable inputs), then
// writes to a temporary file renamed over Output. Throws EPackerError; on any
// failure no output file is left. Answers the size of the file written.
int64_t PackInstaller(const TPackRequest &request);

// The name an entry gets by default: the base name of its file.
std::string DefaultEntryName(const std::filesystem::path &file);
