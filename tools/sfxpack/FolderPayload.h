// FolderPayload.h - sfxpack --dir: the archive made from a folder and the
// configuration entry that starts a program from it.
#pragma once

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

struct TZipOptions {
  std::optional<int64_t> FixedMtime; // Unix time for every member, else each file's own
  bool ShowProgress = false;         // a progress line on stderr
};

// The length of the member list that the stub builds for these members: each
// name between double quotes, one blank between two (counted in stored bytes).
size_t StubMemberListLength(const std::vector<TFolderMember> &members);

// The ZIP archive of `members` (platform part: FolderZip_libzip.cpp on the
// build host; FolderZip_unavailable.cpp where the build has no libzip).
// Throws EPackerError.
std::string ZipFolderMembers(const std::vector<TFolderMember> &members, const TZipOptions &options);

struct TFolderPayloadRequest {
  std::filesystem::path Folder;
  std::filesystem::path Output;
  std::string Run; // relative to Folder, '/' or '\' separated
  std::string Arguments;
  std::vector<std::string> Messages;
  std::optional<std::string> Caption; // [Window] Caption; left out when not given
  std::string ConfigName;
  std::string ArchiveName;
  TZipOptions Zip;
};

struct TFolderPayload {
  std::string Config;
  std::string Archive;
  size_t MemberCount = 0;
};

// Lists the folder, checks that Run names a file in it and that no top-level
// member takes the configuration's or the archive's name in the work folder,
// and that the stub's member list holds every member, then makes the archive and the configuration
// entry. Throws EPackerError.
TFolderPayload MakeFolderPayload(const TFolderPayloadRequest &request);
