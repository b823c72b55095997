// WorkFolder.h - the run's own work folder under the temp folder: "_TempDir\"
// when no running installer holds it, else a fresh sibling of its own
// ("_TempDir.2\", "_TempDir.3\", ...), held for the whole run.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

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
// into, or removes, another run's files. An elevated run gives the folder a
// high integrity label: at its creation, or, for a "_TempDir\" that exists
// already, before anything of the run is written into it.
std::string TakeWorkFolder(const std::string &tempDir);

// A high mandatory integrity label with no write-up, inherited by what is
// made inside: processes of lower integrity may then neither write into the
// folder nor change what it holds, whatever its access list grants them.
class THighIntegrityLabel {
public:
  THighIntegrityLabel();
  THighIntegrityLabel(const THighIntegrityLabel &) = delete;
  THighIntegrityLabel &operator=(const THighIntegrityLabel &) = delete;
  // Security attributes that give an object the label at its creation;
  // nullptr when the label could not be built.
  SECURITY_ATTRIBUTES *Attributes() { return valid_ ? &attributes_ : nullptr; }
  // The label on its own, for an object that exists already; nullptr as above.
  PACL Sacl() { return valid_ ? reinterpret_cast<PACL>(acl_.data()) : nullptr; }

private:
  std::vector<uint8_t> sid_, acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool valid_ = false;
};

// True when this process runs with high integrity or above (elevated).
bool RunsElevated();

// The name of the kernel object whose existence says that a running
// installer holds the folder `folderPath` (a full path, in any letter case):
// one name per folder, whatever the case of its path.
std::wstring WorkFolderLockName(const std::wstring &folderPath);
