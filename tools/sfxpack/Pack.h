// Pack.h - writes an installer: the stub's bytes, the payload container
// (header, library image, configuration entry, archive entry) and the trailer,
// as PayloadFormat.h lays it out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class TOutputFile;

// Writes a part at the output's current position, in at most `limit` bytes,
// and answers how many it wrote. Throws EPackerError, also when the part
// would pass the limit.
using TPartWriter = std::function<int64_t(TOutputFile &out, int64_t limit)>;

// A part's data: a file on disk, bytes that sfxpack made itself, or (the
// archive of --dir) bytes made while they are written.
struct TPartSource {
  std::filesystem::path File; // used when Bytes and Writer are empty
  std::optional<std::string> Bytes;
  TPartWriter Writer;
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
  // Zero bytes between the archive's data and the trailer so that the file's
  // size is a multiple of 8: signing then appends its table directly behind
  // the trailer, where the readers look for it.
  bool AlignForSigning = true;
};

// Checks everything first (names, sizes, offsets, readable inputs), then
// writes to a temporary file renamed over Output. An archive from a Writer
// gets what room the format leaves behind the other parts. Throws
// EPackerError; on any failure no output file is left. Answers the size of
// the file written.
int64_t PackInstaller(const TPackRequest &request);

// The name an entry gets by default: the base name of its file.
std::string DefaultEntryName(const std::filesystem::path &file);
