// ZipUtil.h - extracting the carried archive through the unzip engine, and
// the bridge that turns the engine's status events into progress calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class TUnzipFile;

// A progress procedure bound to its object; empty when there is none.
// Parameters: item name, a second text (always empty here), percent as the
// engine reports it, and the cancel answer (false on entry).
using TUnzipProgressProc = std::function<void(const std::string &item, const std::string &text,
                                              int32_t percent, bool &cancel)>;

// Where the engine library is loaded from: the stub sets it to DllPath before
// the run sequence starts.
extern std::string UnzipLibraryPath;

// The version (DunzipApi.h) of the library at `path` when it can serve a
// run: it loads, and it has both the entry "dunzip" and "dunzip_version";
// nothing otherwise. The library is released again before this returns.
std::optional<uint64_t> ServingLibraryVersion(const std::string &path);

// The texts of the failure dialogs.
inline const char *const kCouldNotLoadLibrary = "Could not load DUNZIP32.DLL!";
inline const char *const kCouldNotLoadEntry = "Could not load dunzip function!";

// The program's buffers, in bytes with the closing NUL. A text that does not
// fit is never cut short or written past the end. A member list that does not
// fit gives way to the engine's spec for every member (ExtractAllEntries);
// for the other texts the step that needed it fails instead (UnzipArchive
// gives false, SingleEntryTarget empty text), and nothing of it reaches the
// engine.
constexpr size_t kUnzipTextBuffer = 2048;   // UnzipArchive's texts
constexpr size_t kMemberListBuffer = 8192;  // ExtractAllEntries' member list
constexpr size_t kSingleTargetBuffer = 260; // SingleEntryTarget's archive path

// Extracts every member of `zipFile` into `dest` (which ends in a backslash).
// False for a missing archive file, a failed extraction, an archive path or
// destination beyond the buffers or an exception in the engine work. An empty `dest` means the
// archive's own folder. Does not return when the library cannot be loaded.
// When it gives false and `engineResult` is set, *engineResult is the
// engine's return code of the failed extract action (a DunzipResult), or 0
// when the failure was not the engine's.
bool UnzipArchive(const std::string &zipFile, const std::string &dest,
                  const TUnzipProgressProc &progress, int32_t *engineResult = nullptr);

// Why an extraction failed, for the status line: the meaning of the engine's
// return code with the code itself, or a general text for 0.
std::string ExtractionFailureText(int32_t engineResult);

// For an archive of exactly one member: the archive's folder, a backslash,
// the member's name; otherwise empty.
std::string SingleEntryTarget(const std::string &zipFile);

// The file spec with which ExtractAllEntries selects every member, built one
// member at a time: the names between double quotes, one blank between two,
// while they fit kMemberListBuffer; once they do not, the engine's spec for
// every member (DUNZIP_SPEC_ALL_MEMBERS), which selects the same members in
// the same order with the same reports.
class TMemberList {
public:
  void Add(std::string_view name);
  // False once a name did not fit; Add then keeps nothing more.
  bool Fits() const { return fits_; }
  std::string FileSpec() const;

private:
  std::string list_;
  bool fits_ = true;
};
// What the archive says of one member, to check a file extracted from it.
struct TMemberRecord {
  uint32_t Crc32 = 0;
  uint64_t Size = 0;
};
// The record of the member of `zipFile` that extraction wrote to
// `relativePath` (a path under the destination in UTF-8, '\\' or '/' between
// its parts; letter case as the platform's file names take it): the member
// whose name the engine maps to the same path. Nothing when no file member
// has that path, or the path is not one that a member can have. Does not
// return when the library cannot be loaded.
std::optional<TMemberRecord> FindMemberRecord(const std::string &zipFile,
                                              const std::string &relativePath);

// UnzipArchive's inner steps, on its component.
// ReturnCount after a successful count action, otherwise 0.
int32_t CountZipEntries(TUnzipFile &unzip);
// Lists `count` members by the info action and extracts them into `dest`:
// by the quoted names of all of them when they fit kMemberListBuffer, else by
// the engine's spec for every member.
bool ExtractAllEntries(TUnzipFile &unzip, const std::string &dest, int32_t count);

// Turns the component's status events into calls of ProgressProc.
class TDummyObject {
public:
  TUnzipProgressProc ProgressProc;
  void HandleMajorCallback(const char *szItem, int32_t Percent, bool &DoCancel);
  void HandleMinorCallback(const char *szItem, int32_t Percent, bool &DoCancel);
};

// The platform's part (ZipUtil_win.cpp, ZipUtil_posix.cpp).
namespace ziputil_platform {
// True when a file (not a folder) of that name exists.
bool FileExists(const std::string &path);
// Where the folder part of `path` ends: one past its last backslash or colon
// (0 when it has none), reading double-byte characters as whole characters.
size_t FolderPartLength(const std::string &path);
// True when two components of member paths (UTF-8) name the same file:
// without letter case where the platform's file names have none.
bool SameMemberName(const std::string &a, const std::string &b);
// Shows the warning dialog with `message` and ends the process with exit code 1.
[[noreturn]] void FailLibraryLoad(const char *message);
} // namespace ziputil_platform
