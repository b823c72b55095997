// WorkFolder.h - the run's own work folder under the temp folder: "_TempDir\"
// when no running installer holds it, else a fresh sibling of its own
// ("_TempDir.2\", "_TempDir.3\", ...), held for the whole run.
#pragma once

#include <string>

// The folder name under the temp folder that a run uses when it is free.
inline const char *const kWorkFolderName = "_TempDir";

// Takes a work folder for this run under `tempDir` (which ends in a
// backslash) and gives its path, ending in a backslash; empty when none can
// be made, which start-up ends on silently.
//
// "_TempDir\" is taken when no running installer holds it: then it is used as
// it stands (made when missing; a link in its place is removed first), and
// this process holds it until it ends. A folder left by a run that crashed
// is not held by anyone. When a running installer holds it, a sibling is
// made afresh, never one that exists already, so that this run never writes
// into, or removes, another run's files.
std::string TakeWorkFolder(const std::string &tempDir);

// The name of the kernel object whose existence says that a running
// installer holds the folder `folderPath` (a full path, in any letter case):
// one name per folder, whatever the case of its path.
std::wstring WorkFolderLockName(const std::wstring &folderPath);
