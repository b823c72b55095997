// WorkFolder.h - the run's own work folder under the temp folder: "_TempDir\"
// when no running installer holds it, else a fresh sibling of its own
// ("_TempDir.2\", "_TempDir.3\", ...), held for the whole run.
#pragma once

#include "UniqueHandle.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The folder name under the temp folder that a run uses when it is free.
inline const char *const kWorkFolderName = "_TempDir";

// The folder a run takes, or why it has none.
struct TWorkFolder {
  std::string Path;   // ends in a backslash; empty when no folder could be had
  TFileHandle Hold;   // the folder itself, open and sharing no deleting
  uint32_t Error = 0; // the system's error of the last attempt, when there is no folder
};

// Takes a work folder for this run under `tempDir` (which ends in a
// backslash): one that this process holds open for as long as it keeps
// `Hold`, sharing no deleting, so that no process can rename, remove or
// replace it (by a link, say) meanwhile, and that holds nothing when it is
// given but what this run puts in.
//
// "_TempDir\" is taken when no running installer holds it (a named lock that
// this process keeps until it ends; one that crashed holds nothing):
// - missing: made, and held from its making on (one step: no other process
//   can come between);
// - a link: the link is removed (never its target) and a folder made;
// - a folder that a run left behind: emptied and removed by the clean-up
//   routine, then made afresh. A run that cannot remove it (a file in use)
//   works in the emptied folder, or in a sibling where it is not empty.
// Where "_TempDir" cannot be taken so (a running installer holds it, a file
// of that name, a link or folder that does not go), a sibling is made
// afresh, never one that exists already, so that this run never writes into,
// or removes, another run's files.
//
// An `elevated` run goes further: every folder it works in is made by
// itself, with a high integrity label from its making on, so that processes
// of lower integrity can neither write into it nor change what it holds,
// whatever its access list grants them. It empties a folder left behind only
// when that folder carries such a label (an elevated run made it); any other
// is left alone, since a process of the user could reach into it while an
// elevated removal walks it (a folder swapped for a link under the walk
// would have the removal delete files elsewhere). It takes a sibling instead.
TWorkFolder TakeWorkFolder(const std::string &tempDir, bool elevated);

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

private:
  std::vector<uint8_t> sid_, acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool valid_ = false;
};

// True when this process runs elevated: its token says so (TokenElevation),
// or, where the system cannot tell that, it runs with high integrity or
// above. Under wine every process is.
bool RunsElevated();

// Whether the folder open at `folder` carries a mandatory label of high
// integrity or above that denies writing up to lower levels.
bool CarriesHighLabel(HANDLE folder);

// The name of the kernel object whose existence says that a running
// installer holds the folder `folderPath` (a full path, in any letter case):
// one name per folder, whatever the case of its path.
std::wstring WorkFolderLockName(const std::wstring &folderPath);
