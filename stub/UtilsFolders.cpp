// UtilsFolders.cpp - folder listing, and the removal of the work folder by rules of its own
// (Win32).
#include "AppError.h"
#include "UniqueHandle.h"
#include "Utils.h"
#include "WideText.h"

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

std::string MaskList;

namespace {

// The attribute words of the two kinds of search.
constexpr DWORD kFileSearchAttr = 0;
constexpr DWORD kFolderSearchAttr = FILE_ATTRIBUTE_DIRECTORY;

// An entry is skipped when it carries one of these bits that the attribute word does not hold.
constexpr DWORD kExcludableAttrs = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   0x08 /* volume label */ | FILE_ATTRIBUTE_DIRECTORY;

// `text` in the ANSI code page, or nothing when the code page cannot hold it exactly. No best
// fit: the ANSI search calls would turn a fullwidth or look-alike character into '.', '\\',
// '/' or ':', so that "\uFF0E\uFF0E\uFF3Cx" inside the work folder reads as "..\\x" beside
// it, and the removal would delete a file that is not its own.
bool ToExactAnsi(const wchar_t *text, std::string &ansi) {
  std::optional<std::string> exact =
      wide_text::FromWide(CP_ACP, text, wide_text::TUnmappable::Fail);
  if (!exact)
    return false;
  ansi = std::move(*exact);
  return true;
}

// The name by which the ANSI file calls reach an entry: its own name when the ANSI code
// page holds it exactly, else its short name (all the archive engine's members with, say,
// Japanese names on a Western system, or a broken UTF-8 name decoded to U+FFFD). An entry
// that has neither is not reachable by the ANSI calls and is not listed.
bool UsableName(const WIN32_FIND_DATAW &data, std::string &name) {
  return ToExactAnsi(data.cFileName, name) ||
         (data.cAlternateFileName[0] != L'\0' && ToExactAnsi(data.cAlternateFileName, name));
}

// Calls onEntry(name, attributes) for each entry that the search of `pattern` finds and
// the attribute word lets through, in the order the file system returns them. The search
// runs on the wide calls so that each name can be checked before it is used.
template <typename OnEntry>
void SearchEntries(const std::string &pattern, DWORD attrWord, OnEntry onEntry) {
  const DWORD excluded = kExcludableAttrs & ~attrWord;
  WIN32_FIND_DATAW data;
  const std::wstring widePattern = LongPathForm(pattern);
  if (widePattern.empty())
    return;
  TFindHandle search(FindFirstFileW(widePattern.c_str(), &data));
  if (!search.valid())
    return;
  std::string name;
  do {
    if ((data.dwFileAttributes & excluded) == 0 && UsableName(data, name))
      onEntry(name, data.dwFileAttributes);
  } while (FindNextFileW(search.get(), &data));
}

// GetFileList's file-type filter holds the normal type alone: every entry that is not a
// directory passes.
bool PassesFileFilter(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0; }

std::string CurrentFolder() {
  std::string buffer(MAX_PATH, '\0');
  DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n >= buffer.size()) {
    buffer.resize(n);
    n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (n == 0 || n >= buffer.size())
    throw app_error::InOut(GetLastError());
  buffer.resize(n);
  return buffer;
}

// The position of the path's last backslash, or npos.
size_t LastBackslash(const std::string &path) { return LastSeparator(path, "\\", CP_ACP); }

// The folder part of the running executable's path, up to and including its last backslash.
std::string ExecutableFolder() {
  uint32_t failure = 0;
  const std::string path = RunningExecutablePath(&failure);
  if (path.empty())
    throw app_error::InOut(failure);
  const size_t last = LastBackslash(path);
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

struct TSubDir {
  std::string path;
  bool isLink; // carries the reparse-point attribute: a junction or a symbolic link
};

// The immediate subfolders of `folder`, in search order.
std::vector<TSubDir> ListSubDirs(const std::string &folder) {
  const std::string dir = AddBackslash(folder);
  std::vector<TSubDir> found;
  SearchEntries(dir + "*.*", kFolderSearchAttr, [&](const std::string &name, DWORD attrs) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != "." && name != "..")
      found.push_back({dir + name, (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
  });
  return found;
}

// The path without its trailing backslash, which would make the attribute query look through
// a link; a drive's root keeps its backslash.
std::string WithoutTrailingBackslash(const std::string &path) {
  const size_t last = LastBackslash(path);
  if (last == std::string::npos || last + 1 != path.size() || last == 0 || path[last - 1] == ':')
    return path;
  return path.substr(0, last);
}

// Appends every entry of `masks` (split at ";") that the search finds in `dir`, the current
// folder (searched by its full path, which also reaches a folder too deep to be made current);
// an empty mask finds nothing. The busy cursor comes on once the 101st entry of `list` is in.
void ListMatchingFiles(const std::string &dir, const std::string &masks, TStringList &list) {
  size_t lastIndex = 0;
  size_t start = 0;
  for (;;) {
    const size_t stop = masks.find(';', start);
    const std::string mask =
        masks.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    if (!mask.empty()) {
      SearchEntries(dir + mask, kFileSearchAttr, [&](const std::string &name, DWORD attrs) {
        if (PassesFileFilter(attrs)) {
          list.push_back(dir + name);
          lastIndex = list.size() - 1;
        }
        if (lastIndex == 100)
          SetCursor(LoadCursor(nullptr, IDC_WAIT));
      });
    }
    if (stop == std::string::npos)
      break;
    start = stop + 1;
  }
}

// --- the work folder's removal ---
//
// Unlike the listing routines, the removal takes every entry, hidden and system ones too, and
// goes on past one that it cannot remove: what a run wrote never stays behind for the next one
// because of its attributes or because one file of it was in use. It works on the wide names as
// the file system gives them, so that no conversion can make one name read as another.

struct TRemovalEntry {
  std::wstring Path; // long-path form
  bool Link;         // carries the reparse-point attribute: a junction or a symbolic link
};

constexpr DWORD kKeepingAttrs = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM;

// The work folder's removal tries this often, this far apart, for a folder that is still in
// use: about a second, for the console host of a console program, which may have it as its
// current folder for a moment after the program has ended (about 0.1 s under wine). Counted in
// tries, not time, so that a busy machine that slows the host slows the tries too.
constexpr int kInUseTries = 20;
constexpr DWORD kInUseRetryMs = 50;

// Every entry below `folder`: its files, then those of each subfolder's tree; the folders each
// after everything below it, the immediate subfolders last, in search order. A link is listed
// as an entry of its own, a folder link where an empty folder would stand, and is never
// descended into. As with the file listing, the busy cursor shows from the 101st file on
// while the folder that holds it is listed.
void ListForRemoval(const std::wstring &folder, std::vector<TRemovalEntry> &files,
                    std::vector<TRemovalEntry> &folders) {
  std::vector<TRemovalEntry> subfolders;
  WIN32_FIND_DATAW data;
  TFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (!search.valid())
    return;
  const HCURSOR previousCursor = GetCursor();
  bool busy = false;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..")
      continue;
    TRemovalEntry entry{folder + L"\\" + name,
                        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      subfolders.push_back(std::move(entry));
      continue;
    }
    files.push_back(std::move(entry));
    if (files.size() == 101) {
      SetCursor(LoadCursor(nullptr, IDC_WAIT));
      busy = true;
    }
  } while (FindNextFileW(search.get(), &data));
  search.reset();
  if (busy)
    SetCursor(previousCursor);
  for (const TRemovalEntry &sub : subfolders)
    if (!sub.Link)
      ListForRemoval(sub.Path, files, folders);
  for (TRemovalEntry &sub : subfolders)
    folders.push_back(std::move(sub));
}

// Removes one entry through a handle on the entry itself, never through a link: a link loses
// only itself, and what it points to keeps its attributes. Any other entry first loses the
// read-only, hidden and system attributes that would keep it. An entry that is no longer what
// the listing saw (under wine, a handle on a Unix folder link opens its target) is left alone.
// False, with the system's error code, when the entry stays.
bool RemoveEntry(const TRemovalEntry &entry) {
  TFileHandle handle(CreateFileW(entry.Path.c_str(),
                                 DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
  if (!handle.valid())
    return false;
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic))
    return false;
  const bool link = (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (entry.Link && !link) {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
  }
  if (!link && (basic.FileAttributes & kKeepingAttrs) != 0) {
    FILE_BASIC_INFO cleared{}; // times of zero stay as they are
    cleared.FileAttributes = basic.FileAttributes & ~kKeepingAttrs;
    if (cleared.FileAttributes == 0)
      cleared.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle.get(), FileBasicInfo, &cleared, sizeof cleared))
      return false;
  }
  FILE_DISPOSITION_INFO dispose{TRUE};
  return SetFileInformationByHandle(handle.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

// Everything below `root` by the rules above: true when all of it went.
bool RemoveEverythingBelow(const TRemovalEntry &root) {
  std::vector<TRemovalEntry> files;
  std::vector<TRemovalEntry> folders;
  // A folder that is itself a link is removed as a link: what it points to is not listed.
  if (!root.Link)
    ListForRemoval(root.Path, files, folders);
  bool removed = true;
  for (const TRemovalEntry &file : files)
    removed = RemoveEntry(file) && removed;
  for (const TRemovalEntry &sub : folders)
    removed = RemoveEntry(sub) && removed;
  return removed;
}

// The work folder itself, once its tree is gone. A folder that is still in use is tried again
// for a bounded time; whatever stays then stays.
bool RemoveWorkFolderItself(const TRemovalEntry &folder) {
  for (int tries = 1;; ++tries) {
    if (RemoveEntry(folder))
      return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || tries == kInUseTries)
      return false;
    Sleep(kInUseRetryMs);
  }
}

} // namespace

bool IsLink(const std::string &path) {
  const DWORD attrs = GetFileAttributesW(LongPathForm(WithoutTrailingBackslash(path)).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Deletes the link itself, through a handle that is checked to be the link and not what it
// points to. RemoveDirectoryA by name does that on Windows, but wine resolves a Unix
// directory link and would remove its target when that is empty; there the handle shows the
// target, and the link stays.
bool RemoveLink(const std::string &path) {
  TFileHandle link(CreateFileW(
      LongPathForm(WithoutTrailingBackslash(path)).c_str(), DELETE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!link.valid())
    return false;
  FILE_ATTRIBUTE_TAG_INFO opened{};
  if (!GetFileInformationByHandleEx(link.get(), FileAttributeTagInfo, &opened, sizeof opened) ||
      (opened.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return false;
  FILE_DISPOSITION_INFO dispose{TRUE};
  return SetFileInformationByHandle(link.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

int32_t GetSubDirs(const std::string &folder, TStringList &list) {
  int32_t count = 0;
  for (TSubDir &sub : ListSubDirs(folder)) {
    list.push_back(std::move(sub.path));
    ++count;
  }
  return count;
}

// A link among the subfolders is listed like an empty folder, among its siblings: it is
// never descended into, so nothing of what it points to is listed.
void GetSubDirTree(const std::string &folder, TStringList &list, bool recurse) {
  std::vector<TSubDir> subDirs = ListSubDirs(folder);
  if (recurse) {
    for (const TSubDir &sub : subDirs)
      if (!sub.isLink)
        GetSubDirTree(sub.path, list, recurse);
  }
  for (TSubDir &sub : subDirs)
    list.push_back(std::move(sub.path));
}

void GetFileList(const std::string &folder, const std::string &masks, TStringList &list) {
  if (!IsDirectory(folder))
    return;
  const std::string dir = AddBackslash(folder);
  MaskList = masks;

  const std::string previousFolder = CurrentFolder();
  // A folder whose path is beyond what a current folder can hold is listed where it stands.
  if (!SetCurrentDirectoryA(folder.c_str()) && GetLastError() != ERROR_FILENAME_EXCED_RANGE)
    throw app_error::InOut(GetLastError());
  const HCURSOR previousCursor = GetCursor();
  try {
    ListMatchingFiles(dir, MaskList, list);
  } catch (...) {
    // The first failure is the one the caller hears of; the folder is set back regardless.
    SetCursor(previousCursor);
    SetCurrentDirectoryA(previousFolder.c_str());
    throw;
  }
  SetCursor(previousCursor);
  ChangeFolder(previousFolder);
}

void GetFileListTree(const std::string &folder, const std::string &masks, TStringList &list,
                     bool recurse) {
  GetFileList(folder, masks, list);
  if (!recurse)
    return;
  for (const TSubDir &sub : ListSubDirs(folder))
    if (!sub.isLink)
      GetFileListTree(sub.path, masks, list, recurse);
}

bool DeleteDirTree(const std::string &folder) {
  if (!IsDirectory(folder))
    return false;
  // The work folder may be the current folder, which could not be removed.
  ChangeFolder(ExecutableFolder());

  const TRemovalEntry root{LongPathForm(WithoutTrailingBackslash(folder)), IsLink(folder)};
  const bool emptied = RemoveEverythingBelow(root);
  return RemoveWorkFolderItself(root) && emptied;
}

bool EmptyFolder(const std::string &folder) {
  if (!IsDirectory(folder) || IsLink(folder))
    return false;
  const TRemovalEntry root{LongPathForm(WithoutTrailingBackslash(folder)), false};
  return RemoveEverythingBelow(root);
}
