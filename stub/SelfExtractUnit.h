// SelfExtractUnit.h - the run-time globals that start-up sets, the archive
// step of the run sequence, and the configuration entry's readers.
#pragma once

#include "UniqueHandle.h"
#include "ZipUtil.h"

#include <cstdint>
#include <string>
#include <vector>

// Set once by start-up, only read afterwards (in this order).
extern std::string StartDir;    // folder of the executable, ends in a backslash
extern std::string WorkDir;     // temp folder + "_TempDir\"
extern std::string ExeName;     // full path of the running executable (ANSI form)
extern std::string ConfigName;  // name of the configuration entry
extern int32_t HeaderOffset;    // H, from the container trailer
extern int32_t FormatVersion;   // the container's format version
extern int32_t ConfigSize;      // data size of the configuration entry
extern bool ShowWindowFlag;     // the show-window flag byte equals 1
extern int32_t ArchiveEntryPos; // file offset of the archive entry; 0 until read

// ExeName whole, in UTF-16: the file is opened by it, which any name reaches.
extern std::wstring ExeNameWide;

// What the run holds open so that no other process can change, replace,
// rename or delete it while the run relies on it: the files that it wrote
// are held from their writing (FileImage's SaveRangeHeld), sharing nothing
// but reading; the work folder from its making, sharing no deleting. All go
// at the clean-up.
struct TRunHolds {
  TFileHandle WorkFolder;     // WorkDir itself (start-up, TakeWorkFolder)
  TFileHandle Config;         // WorkDir + ConfigName, read again and again by the profile functions
  TFileHandle Archive;        // the archive file, until the launch is done (its records check the program)
  TFileHandle CarriedLibrary; // the carried engine library, when the run loads it from the work folder
  void Release();
};
extern TRunHolds RunHolds;

// The clean-up of a run: releases the holds, then removes the work folder's
// tree (DeleteDirTree, whose EAppError passes on).
void RemoveWorkFolder();

// What the archive step leaves for the rest of the run.
struct TExtraction {
  std::string ArchivePath;  // the archive file in the work folder, once written
  int32_t EngineResult = 0; // why the extraction failed, as UnzipArchive gives it
};
// Writes the archive entry into the work folder from a second walk of the
// executable file and extracts it there. Errors of loading the file and
// writing the archive pass on; errors of the extraction are absorbed.
bool ExtractPayloadArchive(const TUnzipProgressProc &progress, TExtraction *outcome = nullptr);

// --- configuration entry (SelfExtractConfig.cpp) ---

// The [Launch] values, whole (up to 65,535 characters each, more than a
// command line can hold); both empty when the file is missing.
struct TLaunchEntry {
  std::string File;
  std::string Arg;
};
TLaunchEntry ReadLaunchEntry(const std::string &configPath);
// [Launch] File, then one blank and ARG when ARG is not empty; empty when the
// file is missing or names no program.
std::string ReadLaunchCommand(const std::string &configPath);
// Replaces `lines` with the [Message] values and answers true when at least
// one line was found; otherwise answers false and leaves `lines` untouched.
bool ReadMessageLines(const std::string &configPath, std::vector<std::string> &lines);
