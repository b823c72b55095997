// PackChecks.h - what sfxpack checks before it writes an installer, so that
// nothing goes out that the stub will not extract or start:
//  - the archive, as the stub's engine will extract it: read, planned and
//    every member decoded by the engine's own code (the names it accepts,
//    methods, encryption, overlapping members, CRC-32 and sizes);
//  - what the work folder adds to that: a member in the place of the
//    configuration or the archive entry, a file and a folder of one name;
//  - the configuration that it carries: [Launch] File a file of the archive
//    that the stub can start, values that the stub reads whole, the command
//    within the system's limit, message lines that the window shows.
// Every refusal throws EPackerError (exit code 2) with the member or value
// and the reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class ByteView;

struct TPayloadNames {
  std::string ArchiveLabel; // the archive in messages: its file, or "the folder's archive"
  std::string ConfigLabel;  // the configuration in messages
  std::string ConfigName;   // the entries' names in the work folder
  std::string ArchiveName;
};

struct TArchiveMember {
  std::string Name;              // as the engine decodes it (UTF-8)
  std::vector<std::string> Path; // the folders and file name it is written to
  bool IsFolder = false;
};

struct TArchiveFacts {
  std::vector<TArchiveMember> Members;
  uint64_t Files = 0;
  uint64_t Folders = 0;
  uint64_t Bytes = 0;  // the files' sizes
  std::string Methods; // how the files are stored (FileMethods)
};

struct ZipEntry;

// How many of the files (folders left out) each method holds, most first:
// "231 LZMA, 1 stored"; empty when there are none.
std::string FileMethods(const std::vector<ZipEntry> &entries);

// The archive in `archive` (a whole ZIP file), checked and tested.
TArchiveFacts CheckArchive(const ByteView &archive, const TPayloadNames &names);
// The same for an archive file, read through a mapping.
TArchiveFacts CheckArchiveFile(const std::filesystem::path &archive, const TPayloadNames &names);
// The same for the `size` bytes at `offset` of `file` (the archive that
// --dir wrote into the installer; a negative size: the rest of the file),
// read through a mapping.
TArchiveFacts CheckArchiveInFile(const std::filesystem::path &file, int64_t offset, int64_t size,
                                 const TPayloadNames &names);

struct TLaunchFacts {
  std::string File; // empty: nothing is started
  std::string Arguments;
  size_t MessageLines = 0;
};

// The configuration entry's text against the archive's members. Adds a line
// to `warnings` for a configuration that starts nothing and, when the window
// is shown, for message lines that it cannot show at once.
TLaunchFacts CheckConfiguration(const std::string &config, const TArchiveFacts &archive,
                                const TPayloadNames &names, bool windowShown,
                                std::vector<std::string> &warnings);

// Why the stub cannot start a program named `file` (UTF-8, or the entry's
// own bytes) as the configuration entry holds it, or empty when it can. A
// Unicode entry (UTF-16LE with its byte-order mark) holds any name, and the
// stub starts the program by that name; an entry of 8-bit text is read in the
// ANSI code page of the machine it runs on, so only ASCII names reach the
// extracted file on every machine.
std::string LaunchNameProblem(const std::string &file, bool unicodeEntry);

// --run as a member's path ('/'-separated), read as the engine reads member
// names: "./setup.exe" and "bin\\setup.exe" are fine; an absolute path, a
// ".." step, a name the work folder cannot hold or one that LaunchNameProblem
// finds at fault is refused.
std::string NormalizedRun(const std::string &run);

// Refuses --run when it names a file of `folder` that the stub cannot start
// (not .exe, .com, .bat or .cmd), before the folder is compressed. A name
// that is no file there is left to the folder's listing to refuse.
void CheckStartableRun(const std::string &run, const std::filesystem::path &folder);

// Refuses an output whose folder does not exist (or is no folder) before
// anything is read or compressed.
void CheckOutputFolder(const std::filesystem::path &output);

// How many lines of text the progress window's message box shows, and about
// how many characters of average width fit one of them: from the box's
// height and width in resources/SelfExtractLayout.h and its font's line
// height and average character width at 96 DPI (the window scales both).
int MessageBoxRows();
int MessageBoxColumns();
