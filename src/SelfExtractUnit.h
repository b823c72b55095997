// SelfExtractUnit.h - the run-time globals that start-up sets, the archive
// step of the run sequence, and the configuration entry's readers.
#pragma once

#include "ZipUtil.h"

#include <cstdint>
#include <string>
#include <vector>

// Set once by start-up, only read afterwards (in this order).
extern std::string StartDir;       // folder of the executable, ends in a backslash
extern std::string WorkDir;        // temp folder + "_TempDir\"
extern std::string ExeName;        // full path of the running executable
extern std::string ConfigName;     // name of the configuration entry
extern int32_t HeaderOffset;       // H, from the container trailer
extern int32_t FormatVersion;      // the container's format version
extern int32_t ConfigSize;         // data size of the configuration entry
extern bool ShowWindowFlag;        // the show-window flag byte equals 1
extern int32_t ArchiveEntryPos;    // file offset of the archive entry; 0 until read

// Writes the archive entry into the work folder from a second walk of the
// executable file and extracts it there. Errors of loading the file and
// writing the archive pass on; errors of the extraction are absorbed.
bool ExtractPayloadArchive(const TUnzipProgressProc &progress);

// --- configuration entry (SelfExtractConfig.cpp) ---

// [Launch] File, then one blank and ARG when ARG is not empty; empty when the
// file is missing or names no program.
std::string ReadLaunchCommand(const std::string &configPath);
// Replaces `lines` with the [Message] values and answers true when at least
// one line was found; otherwise answers false and leaves `lines` untouched.
bool ReadMessageLines(const std::string &configPath, std::vector<std::string> &lines);
// [Window] Caption, the shown window's title in place of the built-in one;
// empty when the file or the key is missing or the value is empty.
std::string ReadWindowCaption(const std::string &configPath);
