// FolderPayload.h - sfxpack --dir: the archive made from a folder and the
// configuration entry that starts a program from it.
#pragma once

#include "ConfigEntry.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// One member of the archive, in the order written.
struct TFolderMember {
  std::string Name;           // relative, '/'-separated; folders end in '/'
  std::filesystem::path Path; // on disk
  bool IsFolder = false;
};

// The folder's files and empty folders, sorted by name (bytewise), so that
// the same folder gives the same archive. Links to files count as the files; a link to
// a folder, a dangling link or any other kind of entry is refused, as is a
// name the work folder cannot hold. `exclude` (the output, when it lies in
// the folder) is left out. Throws EPackerError.
std::vector<TFolderMember> ListFolder(const std::filesystem::path &folder,
                                      const std::filesystem::path &exclude);

// The highest level that packs on one CPU in no more than zip -6's time
// (0.6 to 0.7 of it on the bench's trees), with archives smaller than
// zip -9's. Levels 8 and 9 take 2 to 2.6 times its time for 0.2 to 0.4 %
// less; 10 to 12 (near-optimal parsing, as 7-Zip's Deflate does) make
// archives 2 to 3 % smaller, smaller than 7-Zip's, in 4 times the time and
// more (bench/README.md has the figures).
constexpr int kDefaultLevel = 7;
// LZMA's default: xz's preset 9 as sfxpack holds it (LzmaMember.h).
constexpr int kDefaultLzmaLevel = 9;

// How the members are compressed: Deflate (method 8), which every ZIP reader
// takes, or LZMA (method 14), smaller and slower (docs/sfxpack.md has the
// figures).
enum class TZipMethod { Deflate, Lzma };

struct TZipOptions {
  std::optional<int64_t> FixedMtime; // Unix time for every member, else each file's own
  bool ShowProgress = false;         // a progress line on stderr
  TZipMethod Method = TZipMethod::Deflate;
  // Deflate: 0 stores, 1 to 12 as libdeflate counts; LZMA: xz's presets 0 to 9.
  int Level = kDefaultLevel;
  unsigned Threads = 1;              // compressing; the archive is the same for any number
};

struct TFolderPayloadRequest {
  std::filesystem::path Folder;
  std::filesystem::path Output;
  // What the entry asks for; File is the program's member path, as
  // NormalizedRun gives it ('/'-separated, relative to Folder), and the entry
  // names it with backslashes.
  TLaunchSettings Launch;
  std::string ConfigName;
  std::string ArchiveName;
  TZipOptions Zip;
};

struct TFolderPayload {
  std::string Config;
  std::vector<TFolderMember> Members; // for the archive (ZipWriter.h)
};

// Lists the folder, checks that Run names a file in it and that no top-level
// member takes the configuration's or the archive's name in the work folder
// (nor, for a per-user installer, the engine library's), then makes the
// configuration entry; the archive is written later (ZipWriter.h). Throws
// EPackerError.
TFolderPayload MakeFolderPayload(const TFolderPayloadRequest &request);
