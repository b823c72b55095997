// ZipUtil.h - extracting the carried archive through the unzip engine, and
// the bridge that turns the engine's status events into progress calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// A progress procedure bound to its object; empty when there is none.
// Parameters: item name, a second text (always empty here), percent as the
// engine reports it, and the cancel answer (false on entry).
using TUnzipProgressProc =
    std::function<void(const std::string &item, const std::string &text, int32_t percent,
                       bool &cancel)>;

// Where the engine library is loaded from: the stub sets it to DllPath.
extern std::string UnzipLibraryPath;

// Extracts every member of `zipFile` into `dest` (which ends in a backslash).
// False for a missing archive file, a failed extraction or an exception in
// the engine work. Does not return when the library cannot be loaded.
bool UnzipArchive(const std::string &zipFile, const std::string &dest,
                  const TUnzipProgressProc &progress);

// For an archive of exactly one member: the archive's folder, a backslash,
// the member's name; otherwise empty.
std::string SingleEntryTarget(const std::string &zipFile);
