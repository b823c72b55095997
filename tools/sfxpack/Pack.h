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
  // The stub's image as sfxpack changed it (branded, or its manifest asking
  // for no administrator rights); written in place of Stub's.
  std::optional<std::string> StubBytes;
  std::filesystem::path Library;
  TPartSource Config;
  TPartSource Archive;
  std::string ConfigName;
  std::string ArchiveName;
  bool ShowWindow = false;
  // Called when the file is written and closed, before it is renamed into
  // place, with the temporary file and where the archive lies in it: an
  // archive made while it is written (Archive.Writer) is checked there.
  // Throws to refuse the file, which is then removed.
  std::function<void(const std::filesystem::path &file, int64_t archiveOffset, int64_t archiveSize)>
      CheckWritten;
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
// writes to a temporary file renamed over Output. An archive from a Writer
// gets what room the format leaves behind the other parts. Throws
// EPackerError; on any failure no output file is left. Answers the size of
// the file written.
int64_t PackInstaller(const TPackRequest &request);

// The name an entry gets by default: the base name of its file.
std::string DefaultEntryName(const std::filesystem::path &file);
