// WorkFolder.cpp - which work folder a run takes, how it is made and held,
// and the lock that says a running installer holds "_TempDir\".
//
// The lock is a named kernel object rather than a file in the folder: it
// leaves the folder's contents as they always were, and the system destroys
// it with the last handle, which the holding process keeps until it ends,
// crashed or not. So a folder that a crashed run left behind reads as free.
#include "WorkFolder.h"

#include "AppError.h"
#include "UniqueHandle.h"
#include "Utils.h"
#include "WideText.h"

#include <windows.h>

#include <aclapi.h>
#include <winternl.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace {

using TLockHandle = TUniqueHandle<handle_traits::TKernelObject>;
using TKernelHandle = TUniqueHandle<handle_traits::TKernelObject>;

// This process's hold on "_TempDir\", kept until the process ends. Not
// inherited: the launched program does not keep it past the run.
TLockHandle HeldLock;

constexpr int kFirstSibling = 2;
constexpr int kLastSibling = 9999;

// What a held work folder lets others do: read and list it, and make, write
// and rename what is inside (which opens the folder for writing), but never
// open it for deleting, which renaming or removing it takes.
constexpr DWORD kHeldFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kHeldFolderAccess =
    FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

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
bool TakeLock(const std::string &tempDir, const std::string &workDir) {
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

// The path without its trailing backslash, in the long-path form.
std::wstring FolderPath(const std::string &folder) {
  std::wstring path = LongPathForm(folder);
  while (path.size() > 4 && path.back() == L'\\')
    path.pop_back();
  return path;
}

// NtCreateFile makes a folder and opens it in one step, which no Win32 call
// does: between CreateDirectory and the open, another process could replace
// the new folder with one of its own, or with a link. ntdll is in every
// process; it is looked up rather than imported, so that the stub's import
// table keeps to the libraries that Windows always takes from the system
// folder.
using TNtCreateFile = NTSTATUS(NTAPI *)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using TNtStatusToError = ULONG(NTAPI *)(NTSTATUS);

template <typename TFunction> TFunction NtFunction(const char *name) {
  return reinterpret_cast<TFunction>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// The folder `folder` made and held, with `label` from its making when one is
// given. Invalid when it cannot be made (ERROR_ALREADY_EXISTS in `error`
// when anything stands at its name, a link included).
TFileHandle MakeHeldFolder(const std::string &folder, THighIntegrityLabel *label, DWORD &error) {
  // Looked up at each call: a static local's guard would bring the threads
  // library along, many times the size of the lookup's cost.
  const TNtCreateFile create = NtFunction<TNtCreateFile>("NtCreateFile");
  const TNtStatusToError toError = NtFunction<TNtStatusToError>("RtlNtStatusToDosError");
  error = ERROR_PROC_NOT_FOUND;
  if (!create || !toError)
    return TFileHandle();
  // "\\?\C:\..." in the NT namespace is "\??\C:\...".
  std::wstring path = FolderPath(folder);
  if (path.compare(0, 4, L"\\\\?\\") != 0 || path.size() > 0x7FFF) {
    error = ERROR_BAD_PATHNAME;
    return TFileHandle();
  }
  path[1] = L'?';
  UNICODE_STRING name;
  name.Buffer = path.data();
  name.Length = USHORT(path.size() * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  SECURITY_ATTRIBUTES *attributes = label ? label->Attributes() : nullptr;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &name, OBJ_CASE_INSENSITIVE, nullptr,
                             attributes ? attributes->lpSecurityDescriptor : nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE handle = nullptr;
  const NTSTATUS result = create(&handle, kHeldFolderAccess, &object, &status, nullptr,
                                 FILE_ATTRIBUTE_NORMAL, kHeldFolderSharing, FILE_CREATE,
                                 FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT |
                                     FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT,
                                 nullptr, 0);
  if (result < 0) {
    error = toError(result);
    return TFileHandle();
  }
  error = ERROR_SUCCESS;
  return TFileHandle(handle);
}

// A folder that stands at `folder`, opened as itself (a link is opened as
// the link, never followed) and held like a folder that the run made.
TFileHandle OpenFolder(const std::string &folder) {
  return TFileHandle(CreateFileW(
      FolderPath(folder).c_str(), kHeldFolderAccess, kHeldFolderSharing, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The handle is open on a folder, and no link.
bool IsRealFolder(const TFileHandle &folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  return folder.valid() && GetFileInformationByHandle(folder.get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Whether the folder lists nothing but "." and "..", hidden entries included.
bool IsEmptyFolder(const std::string &folder) {
  WIN32_FIND_DATAW data;
  TFindHandle search(FindFirstFileW((FolderPath(folder) + L"\\*").c_str(), &data));
  if (!search.valid())
    return false;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..")
      return false;
  } while (FindNextFileW(search.get(), &data));
  return true;
}

// What a run that never reached its clean-up left at "_TempDir\" goes before
// the folder is made afresh: a link is removed (never what it points to); a
// folder is emptied and removed by the clean-up routine, which never follows
// a link. An elevated run removes only a folder that an elevated run made
// (its label says so): into any other, a process of lower integrity could
// slip a link while the removal walks it. A file of that name is left alone.
void ClearLeftFolder(const std::string &workDir, bool elevated) {
  if (IsLink(workDir)) {
    RemoveLink(workDir);
    return;
  }
  if (!IsDirectory(workDir))
    return;
  if (elevated) {
    const TFileHandle folder = OpenFolder(workDir);
    if (!IsRealFolder(folder) || !CarriesHighLabel(folder.get()))
      return;
  }
  try {
    DeleteDirTree(workDir);
  } catch (const EAppError &) {
    // It stays as it is; making the folder afresh then fails on it.
  }
}

// "_TempDir\", which this process holds the lock of: made afresh once what a
// crashed run left there has gone; an empty folder that could not be removed
// (one that a process still has as its current folder) is held as it stands,
// but not by an elevated run, which works only in folders of its own making.
TWorkFolder TakeFreeWorkFolder(const std::string &workDir, THighIntegrityLabel *label,
                               bool elevated) {
  ClearLeftFolder(workDir, elevated);
  TWorkFolder taken;
  DWORD error = 0;
  taken.Hold = MakeHeldFolder(workDir, label, error);
  if (!taken.Hold.valid() && !elevated && error == ERROR_ALREADY_EXISTS) {
    TFileHandle folder = OpenFolder(workDir);
    if (IsRealFolder(folder) && IsEmptyFolder(workDir))
      taken.Hold = std::move(folder);
    else
      error = folder.valid() ? ERROR_DIR_NOT_EMPTY : GetLastError();
  }
  if (taken.Hold.valid())
    taken.Path = workDir;
  else
    taken.Error = error;
  return taken;
}

// A sibling that this call makes: one that exists already may hold another
// run's files, or anyone's.
TWorkFolder MakeSibling(const std::string &tempDir, THighIntegrityLabel *label) {
  TWorkFolder made;
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int n = kFirstSibling; n <= kLastSibling && error == ERROR_ALREADY_EXISTS; ++n) {
    const std::string sibling = tempDir + kWorkFolderName + "." + std::to_string(n) + "\\";
    made.Hold = MakeHeldFolder(sibling, label, error);
    if (made.Hold.valid()) {
      made.Path = sibling;
      return made;
    }
  }
  made.Error = error;
  return made;
}

} // namespace

THighIntegrityLabel::THighIntegrityLabel() {
  SID_IDENTIFIER_AUTHORITY mandatory = SECURITY_MANDATORY_LABEL_AUTHORITY;
  sid_.resize(GetSidLengthRequired(1));
  PSID sid = sid_.data();
  if (!InitializeSid(sid, &mandatory, 1))
    return;
  *GetSidSubAuthority(sid, 0) = SECURITY_MANDATORY_HIGH_RID;
  const DWORD aclSize =
      sizeof(ACL) + sizeof(SYSTEM_MANDATORY_LABEL_ACE) - sizeof(DWORD) + GetLengthSid(sid);
  acl_.resize((aclSize + 3) & ~DWORD(3));
  PACL acl = reinterpret_cast<PACL>(acl_.data());
  if (!InitializeAcl(acl, DWORD(acl_.size()), ACL_REVISION) ||
      !AddMandatoryAce(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                       SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, sid) ||
      !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorSacl(&descriptor_, TRUE, acl, FALSE))
    return;
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  valid_ = true;
}

bool RunsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  TKernelHandle owner(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
    return elevation.TokenIsElevated != 0;
  size = 0;
  GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  std::vector<uint8_t> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size))
    return false;
  PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL *>(buffer.data())->Label.Sid;
  const UCHAR count = *GetSidSubAuthorityCount(sid);
  return count > 0 && *GetSidSubAuthority(sid, count - 1) >= SECURITY_MANDATORY_HIGH_RID;
}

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

bool CarriesHighLabel(HANDLE folder) {
  PACL sacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                      &sacl, &descriptor) != ERROR_SUCCESS)
    return false;
  bool high = false;
  for (DWORD i = 0; sacl && i < sacl->AceCount && !high; ++i) {
    void *entry = nullptr;
    if (!GetAce(sacl, i, &entry))
      break;
    const auto *ace = static_cast<const SYSTEM_MANDATORY_LABEL_ACE *>(entry);
    if (ace->Header.AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE ||
        (ace->Header.AceFlags & INHERIT_ONLY_ACE) != 0 ||
        (ace->Mask & SYSTEM_MANDATORY_LABEL_NO_WRITE_UP) == 0)
      continue;
    PSID sid = const_cast<DWORD *>(&ace->SidStart);
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    high = count > 0 && *GetSidSubAuthority(sid, count - 1) >= SECURITY_MANDATORY_HIGH_RID;
  }
  LocalFree(descriptor);
  return high;
}

TWorkFolder TakeWorkFolder(const std::string &tempDir, bool elevated) {
  std::optional<THighIntegrityLabel> label;
  if (elevated)
    label.emplace();
  THighIntegrityLabel *labelled = label ? &*label : nullptr;
  const std::string workDir = tempDir + kWorkFolderName + "\\";
  if (TakeLock(tempDir, workDir)) {
    TWorkFolder taken = TakeFreeWorkFolder(workDir, labelled, elevated);
    if (taken.Hold.valid())
      return taken;
  }
  return MakeSibling(tempDir, labelled);
}
