// WorkFolder.cpp - which work folder a run takes, and the lock that says a
// running installer holds "_TempDir\".
//
// The lock is a named kernel object rather than a file in the folder: it
// leaves the folder's contents as they always were, and the system destroys
// it with the last handle, which the holding process keeps until it ends,
// crashed or not. So a folder that a crashed run left behind reads as free.
#include "WorkFolder.h"

#include "UniqueHandle.h"
#include "Utils.h"
#include "WideText.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace {

using TLockHandle = TUniqueHandle<handle_traits::TKernelObject>;

// This process's hold on "_TempDir\", kept until the process ends. Not
// inherited: the launched program does not keep it past the run.
TLockHandle HeldLock;

constexpr int kFirstSibling = 2;
constexpr int kLastSibling = 9999;

// The path as its long names spell it, so that a temp folder reported by its
// short (8.3) names and by its long ones gives the same lock.
std::wstring LongForm(const std::wstring &path) {
  DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (n == 0)
    return path;
  std::wstring longPath(n, L'\0');
  n = GetLongPathNameW(path.c_str(), longPath.data(), n);
  if (n == 0 || n >= longPath.size())
    return path;
  longPath.resize(n);
  return longPath;
}

// True when this process now holds `workDir`. False when a running installer
// holds it, and also when the name is taken by an object that this process
// may not open: then it cannot tell, and a folder of its own is the safe side.
bool Hold(const std::string &tempDir, const std::string &workDir) {
  const std::optional<std::wstring> temp = wide_text::ToWide(CP_ACP, tempDir);
  const std::optional<std::wstring> folder =
      wide_text::ToWide(CP_ACP, workDir.substr(tempDir.size()));
  if (!temp || !folder)
    return false;
  const std::wstring name = WorkFolderLockName(LongForm(*temp) + *folder);
  SetLastError(ERROR_SUCCESS);
  TLockHandle lock(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!lock.valid() || GetLastError() == ERROR_ALREADY_EXISTS)
    return false;
  HeldLock = std::move(lock);
  return true;
}

// A work folder that already stands as a junction or symbolic link would send
// everything written into it to a folder of someone else's choosing: the link
// is removed (never its target) and a real folder made in its place. False
// when either step fails.
bool PrepareWorkFolder(const std::string &workDir) {
  if (IsLink(workDir) && !RemoveLink(workDir))
    return false;
  if (IsDirectory(workDir))
    return true;
  return CreateDirectoryA(workDir.c_str(), nullptr) != FALSE;
}

// A sibling that this call creates: one that exists already may hold another
// run's files, or anyone's.
std::string MakeSibling(const std::string &tempDir) {
  for (int n = kFirstSibling; n <= kLastSibling; ++n) {
    const std::string sibling = tempDir + kWorkFolderName + "." + std::to_string(n) + "\\";
    if (CreateDirectoryA(sibling.c_str(), nullptr))
      return sibling;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      return std::string();
  }
  return std::string();
}

} // namespace

std::wstring WorkFolderLockName(const std::wstring &folderPath) {
  std::wstring key = folderPath;
  while (!key.empty() && key.back() == L'\\')
    key.pop_back();
  if (!key.empty())
    CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  // A kernel object's name holds no backslash and is limited in length: the
  // path goes in as its 64-bit FNV-1a hash.
  uint64_t hash = 0xCBF29CE484222325ull;
  for (wchar_t unit : key) {
    hash ^= static_cast<uint16_t>(unit);
    hash *= 0x100000001B3ull;
  }
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring name = L"Global\\SelfExtract.WorkFolder.";
  for (int shift = 60; shift >= 0; shift -= 4)
    name += kDigits[(hash >> shift) & 0xF];
  return name;
}

std::string TakeWorkFolder(const std::string &tempDir) {
  const std::string workDir = tempDir + kWorkFolderName + "\\";
  if (Hold(tempDir, workDir))
    return PrepareWorkFolder(workDir) ? workDir : std::string();
  return MakeSibling(tempDir);
}
