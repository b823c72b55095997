// Utils.h - path queries, program launch, folder listing and removal (Win32).
#pragma once

#include "ConfigFormat.h"
#include "UniqueHandle.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using TStringList = std::vector<std::string>;

// --- path queries and program launch (Utils.cpp) ---

// Paths are ANSI text for the ANSI file calls. A path whose name the ANSI code
// page cannot hold exactly (a user name such as 日本 on a Western system) goes
// by its short (8.3) form, which the file calls reach as well: see AnsiPathOf.

// The form of `path` that the ANSI file calls reach: the path itself when the
// ANSI code page holds it exactly, else its short form when that one holds;
// nothing when neither does (a volume without short names). No best fit: a
// look-alike character would name another file.
std::optional<std::string> AnsiPathOf(const std::wstring &path);
// `path` (ANSI) for the wide file calls, in the long-path form (\\?\C:\...,
// \\?\UNC\server\...) after the usual normalising, so that a path longer than
// MAX_PATH reaches its file too. Empty when it cannot be converted.
std::wstring LongPathForm(const std::string &path);
std::wstring LongPathForm(const std::wstring &path);

// What the temp folder query found.
enum class TFolderQuery {
  Found,     // Path holds the folder, ending in a backslash
  Unknown,   // the system cannot tell (no folder, or one beyond its limit)
  NoAnsiForm // there is one, but no form of it that the ANSI calls reach
};
struct TTempFolder {
  TFolderQuery Outcome = TFolderQuery::Unknown;
  std::string Path;   // ANSI form (Found), or the name with '?' for what the code page lacks
  uint32_t Error = 0; // the system's error code (Unknown)
};
// The temp folder as GetTempPathW reports it, in the form of AnsiPathOf.
TTempFolder QueryTempFolder();
// QueryTempFolder's path when it found one; empty otherwise.
std::string GetTempDir();
// The system folder exactly as GetSystemDirectoryA reports it (255 of 256 bytes).
std::string GetSystemDir();
// True when the attribute query succeeds and reports the directory attribute.
bool IsDirectory(const std::string &path);
// True when the attribute query succeeds for a file: a folder of that name does not count.
bool FileExists(const std::string &path);
// The full path of the running executable, wide and whole; empty when the
// system cannot tell, and then *failureCode (when given) holds its error code.
std::wstring RunningExecutablePathW(uint32_t *failureCode = nullptr);
// The same path in its ANSI form (AnsiPathOf); where the path has none, its
// folder's form followed by the name with '?' for what the code page lacks,
// and where that has none either, all of it so. Empty as above.
std::string RunningExecutablePath(uint32_t *failureCode = nullptr);
// ANSI text (a status text, a message) as the window and the boxes show it: in
// Unicode, with control characters and the characters that turn the text's
// direction escaped (ShownText.h), so that a name cannot show as another.
std::wstring ShownText(const std::string &ansi);
// Everything of a wide path up to and including its last backslash.
std::wstring WideFolderPart(const std::wstring &path);
// Makes `folder` the current folder; throws EAppError "I/O error %d" (TKind::InOut).
void ChangeFolder(const std::string &folder);
// Where the last of `separators` stands in `path` as a character of its own
// in the code page `codePage` (CP_ACP is 0): the trail byte 0x5C or 0x2F of a
// double-byte character is never taken for one. npos when there is none.
size_t LastSeparator(const std::string &path, const char *separators, unsigned codePage);
// Appends one backslash unless the path is empty or its last byte is one.
std::string AddBackslash(const std::string &path);
// True for a name (ANSI) that stands for one file inside a folder, by the
// engine's rule for a member's name (MemberName.h): not empty, not "." or
// "..", no separator, colon, control character or one of < > " | ? *, no
// trailing dot or blank, no device name. The container's entry names must
// pass it before they are joined to the work folder.
bool IsSafeEntryName(const std::string &name);
// How the launched program shows its first window (the show modes below):
// SW_SHOWNORMAL.
constexpr uint16_t kShowNormal = 1;
// --- program launch (UtilsLaunch.cpp) ---

// Starts `commandLine` as a new process with its own console and the given
// show mode, waits for it, and gives its exit code as a signed value, or -1
// when no process was created (LaunchAndWait with no held file).
int32_t RunAndWait(const std::string &commandLine, uint16_t showMode);

// The file that a command line's program, `folder` + `file`, names: with
// ".exe" appended when its name has no extension, as process creation does.
std::wstring ProgramPath(const std::wstring &folder, const std::wstring &file);

// A program file held open for reading and sharing nothing but reading, so
// that no process can write, replace, rename or delete it while it is held.
struct THeldProgram {
  std::wstring Path;
  TFileHandle File;   // invalid when it could not be held
  uint32_t Error = 0; // why not
};
// Holds the program file at `path`; it fails when the file is missing, is
// no file, or is open for writing or deleting elsewhere.
THeldProgram HoldProgram(const std::wstring &path);
// True when the held file's bytes have exactly this CRC-32 and size.
bool HeldContentMatches(const THeldProgram &held, uint32_t crc32, uint64_t size);

// What became of a launch.
enum class TLaunchOutcome {
  Ended,      // the process ran and ended; ExitCode is its exit code
  NotStarted, // no process (or one that could not be resumed, and was ended before it ran)
  TooLong,    // the command line is beyond cfg::kMaxCommandLine, and is never cut short
  NotAwaited  // the process was created, but its end or its exit code could not be told
};
struct TLaunchResult {
  TLaunchOutcome Outcome = TLaunchOutcome::NotStarted;
  uint32_t SystemError = 0; // the system's error, but when it Ended
  uint32_t ExitCode = 0;    // the program's exit code, when it Ended
};

// The one launch: starts `commandLine` (Unicode, whole up to the system's
// limit of 32,767 characters) as a new process with its own console, the
// caller's environment and current folder and the given show mode, and waits
// until it has ended, with `waitAll` until every process that it starts in
// turn has ended too. With `held`, the process is made from the held file by
// its path, which the caller keeps holding until this returns: no other
// file can take its place while it starts, nor while it runs (a command
// interpreter reads its batch file as it goes).
TLaunchResult LaunchAndWait(const THeldProgram *held, const std::wstring &commandLine,
                            uint16_t showMode, bool waitAll);

// --- folder listing and removal (UtilsFolders.cpp) ---

// True when the path (with or without a trailing backslash) is a junction or
// symbolic link: an entry with the reparse-point attribute.
bool IsLink(const std::string &path);
// Removes the link itself, never what it points to; false when the path is no
// link or the link cannot be removed.
bool RemoveLink(const std::string &path);

// The mask list of the latest GetFileList call.
extern std::string MaskList;

int32_t GetSubDirs(const std::string &folder, TStringList &list);
void GetSubDirTree(const std::string &folder, TStringList &list, bool recurse);
void GetFileList(const std::string &folder, const std::string &masks, TStringList &list);
void GetFileListTree(const std::string &folder, const std::string &masks, TStringList &list,
                     bool recurse);
// Removes the work folder: the tree's files, then its folders, the folder itself last; true
// when everything went. Unlike the listing routines above, it takes every entry, read-only,
// hidden and system ones too (their attributes cleared first), and goes on past one that it
// cannot remove (a file in use) to remove all the rest. A link in the tree is removed as a
// link, never followed. The folder itself, when still in use, is tried again for about a
// second. Throws EAppError (TKind::InOut) when the current folder cannot be changed, before
// anything is removed.
bool DeleteDirTree(const std::string &folder);
// Removes everything inside `folder` by DeleteDirTree's rules; the folder itself, and the
// current folder, stay. True when nothing is left in it; false, touching nothing, for a path
// that is no folder or is a link.
bool EmptyFolder(const std::string &folder);
