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

#include <aclapi.h>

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

// The attributes for a folder that this run creates: none, as always, unless
// the run is elevated; then the label, so that an unprivileged process of the
// same user cannot put a program of its own where the elevated run will
// start one. When the label cannot be built, the folder is made without it.
SECURITY_ATTRIBUTES *FolderAttributes(THighIntegrityLabel *label) {
  return label ? label->Attributes() : nullptr;
}

// The label on a folder that exists already; what it holds keeps its own.
void LabelExisting(const std::string &folder, THighIntegrityLabel &label) {
  if (!label.Sacl())
    return;
  TFileHandle handle(CreateFileW(LongPathForm(folder).c_str(), READ_CONTROL | WRITE_OWNER,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.valid())
    SetSecurityInfo(handle.get(), SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr,
                    nullptr, label.Sacl());
}

// A work folder that already stands as a junction or symbolic link would send
// everything written into it to a folder of someone else's choosing: the link
// is removed (never its target) and a real folder made in its place. False
// when either step fails.
bool PrepareWorkFolder(const std::string &workDir, THighIntegrityLabel *label) {
  if (IsLink(workDir) && !RemoveLink(workDir))
    return false;
  if (IsDirectory(workDir)) {
    if (label)
      LabelExisting(workDir, *label);
    return true;
  }
  return CreateDirectoryA(workDir.c_str(), FolderAttributes(label)) != FALSE;
}

// A sibling that this call creates: one that exists already may hold another
// run's files, or anyone's.
std::string MakeSibling(const std::string &tempDir, THighIntegrityLabel *label) {
  for (int n = kFirstSibling; n <= kLastSibling; ++n) {
    const std::string sibling = tempDir + kWorkFolderName + "." + std::to_string(n) + "\\";
    if (CreateDirectoryA(sibling.c_str(), FolderAttributes(label)))
      return sibling;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      return std::string();
  }
  return std::string();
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
  DWORD size = 0;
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

std::string TakeWorkFolder(const std::string &tempDir) {
  std::optional<THighIntegrityLabel> label;
  if (RunsElevated())
    label.emplace();
  THighIntegrityLabel *labelled = label ? &*label : nullptr;
  const std::string workDir = tempDir + kWorkFolderName + "\\";
  if (Hold(tempDir, workDir))
    return PrepareWorkFolder(workDir, labelled) ? workDir : std::string();
  return MakeSibling(tempDir, labelled);
}
