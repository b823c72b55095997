#include "Fs.h"

#include "UniqueHandle.h"
#include "WideText.h"

#include <vector>

namespace {

// The system's error is read first: building the message may change it.
[[noreturn]] void Fail(DunzipResult code, const char *what, const std::string &subject = {}) {
  const DWORD error = GetLastError();
  throw ZipError(code, what + subject + ": " + std::to_string(error), error);
}

// A path that cannot be converted becomes empty, which every file call refuses.
std::wstring Widen(const std::string &utf8) {
  return wide_text::ToWide(CP_UTF8, utf8).value_or(std::wstring());
}

std::string Narrow(const std::wstring &w) {
  return wide_text::FromWide(CP_UTF8, w).value_or(std::string());
}

std::wstring FullPath(const std::wstring &w) {
  // With no buffer the call returns the length including the terminator; the second call returns
  // it without, so the resize drops the extra null. For "C:\a" that is 5, then 4.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0)
    return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  full.resize(n);
  return full;
}

// The long-path form of a path, so that deep member paths work. The path
// is made absolute and normalised first (separators, "." and ".."), as the
// long-path form skips that; member names never reach here with a
// component that normalising would change, the name rules refuse those.
std::wstring WinPath(const std::string &utf8) {
  std::wstring w = Widen(utf8);
  if (w.compare(0, 4, L"\\\\?\\") == 0)
    return w;
  w = FullPath(w);
  // C:\a\b becomes \\?\C:\a\b.
  if (w.size() >= 3 && w[1] == L':' && w[2] == L'\\')
    return L"\\\\?\\" + w;
  // The two leading backslashes give way to the prefix: \\srv\share\x becomes \\?\UNC\srv\share\x.
  if (w.size() >= 2 && w[0] == L'\\' && w[1] == L'\\')
    return L"\\\\?\\UNC\\" + w.substr(2);
  return w;
}

int64_t FileTimeTicks(const FILETIME &ft) {
  // Widened before the shift, since a DWORD has only 32 bits: high 1 and low 2 give 4294967298.
  return int64_t(uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
}

// A file written in one call (the decoder hands on up to 1 MiB at a time)
// gets its clusters in one piece anyway: reserving them costs a call.
constexpr uint64_t kPreallocateThreshold = 1024 * 1024 + 1;

} // namespace

char PathSeparator() { return '\\'; }

struct MappedFile::Impl {
  const void *address = nullptr;
  uint64_t size = 0;
  ~Impl() {
    if (address)
      UnmapViewOfFile(address);
  }
};

MappedFile::MappedFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  // An empty archive has no address, so the view keeps its default state.
  if (impl_->address)
    view_ = ByteView(static_cast<const uint8_t *>(impl_->address), impl_->size);
}
MappedFile::MappedFile(MappedFile &&) noexcept = default;
MappedFile &MappedFile::operator=(MappedFile &&) noexcept = default;
MappedFile::~MappedFile() = default;

void MappedFile::ReleasePages(uint64_t offset, uint64_t length) const {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  uint64_t start, end;
  if (!PagesAround(view_.size(), offset, length, info.dwPageSize, start, end))
    return;
  void *pages = const_cast<uint8_t *>(view_.data()) + start;
  // Unlocked pages of a view leave the working set.
  VirtualUnlock(pages, SIZE_T(end - start));
  // Wine keeps them there (its unlock only unlocks) but drops a reset range's
  // pages. The view is read-only, so its pages are never dirty: where a reset
  // is taken they are read again from the file, and where the system refuses
  // it for a view of a file, nothing happens.
  VirtualAlloc(pages, SIZE_T(end - start), MEM_RESET, PAGE_NOACCESS);
}

MappedFile MappedFile::Open(const std::string &path) {
  TFileHandle file(CreateFileW(WinPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid())
    Fail(DUNZIP_ERR_OPEN, "cannot open the archive");
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size))
    Fail(DUNZIP_ERR_OPEN, "cannot read the archive");
  auto impl = std::make_unique<Impl>();
  impl->size = uint64_t(size.QuadPart);
  // Windows refuses to map a file of length zero, so an empty archive skips the mapping and is
  // left for the reader to judge.
  if (impl->size > 0) {
    if (impl->size > SIZE_MAX)
      throw ZipError(DUNZIP_ERR_OPEN, "the archive does not fit in the address space");
    TMappingHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.valid())
      Fail(DUNZIP_ERR_OPEN, "cannot map the archive");
    // The view keeps the mapping alive by itself, so both handles may close when this function
    // returns.
    impl->address = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    if (!impl->address)
      Fail(DUNZIP_ERR_OPEN, "cannot map the archive");
  }
  return MappedFile(std::move(impl));
}

PageBuffer PageBuffer::Allocate(size_t size) {
  PageBuffer b;
  // Failure is not thrown: the buffer comes back with null data and size 0, which the whole-member
  // decoder takes as its cue to stream.
  if (void *p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) {
    b.data_ = static_cast<uint8_t *>(p);
    b.size_ = size;
  }
  return b;
}

void PageBuffer::Free() {
  if (data_)
    VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = 0;
}

EntryInfo Inspect(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  EntryInfo info;
  if (!GetFileAttributesExW(WinPath(path).c_str(), GetFileExInfoStandard, &data)) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return info;
    Fail(DUNZIP_ERR_WRITE, "cannot inspect ", path);
  }
  DWORD a = data.dwFileAttributes;
  if (a & FILE_ATTRIBUTE_REPARSE_POINT)
    info.kind = EntryKind::Link;
  else if (a & FILE_ATTRIBUTE_DIRECTORY)
    info.kind = EntryKind::Directory;
  else
    info.kind = EntryKind::File;
  info.readOnly = (a & FILE_ATTRIBUTE_READONLY) != 0;
  info.modifiedTicks = FileTimeTicks(data.ftLastWriteTime);
  return info;
}

std::string PrepareDestination(const std::string &destination) {
  std::wstring full = FullPath(Widen(destination));
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/'))
    full.pop_back();
  return Narrow(full);
}

void MakeFolder(const std::string &path) {
  if (CreateDirectoryW(WinPath(path).c_str(), nullptr))
    return;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && Inspect(path).kind == EntryKind::Directory)
    return;
  SetLastError(error);
  Fail(DUNZIP_ERR_WRITE, "cannot create folder ", path);
}

struct OutputFile::Impl {
  TFileHandle file;
  std::string path; // the temporary name
  bool committed = false;
  ~Impl() {
    if (committed)
      return;
    // Marked through the handle, the file goes when it closes, without
    // being opened again by its name; by name where that is refused.
    FILE_DISPOSITION_INFO dispose{TRUE};
    bool marked = file.valid() && SetFileInformationByHandle(file.get(), FileDispositionInfo,
                                                             &dispose, sizeof dispose);
    file.reset();
    if (!marked)
      DeleteFileW(WinPath(path).c_str());
  }
};

namespace {

// The NT form of a long path ("\\?\C:\..." as "\??\C:\..."), as a rename
// through a handle takes it; empty for any other path.
std::wstring NtPath(const std::wstring &winPath) {
  if (winPath.compare(0, 4, L"\\\\?\\") != 0)
    return std::wstring();
  return L"\\??\\" + winPath.substr(4);
}

} // namespace

OutputFile::OutputFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputFile::OutputFile(OutputFile &&) noexcept = default;
OutputFile &OutputFile::operator=(OutputFile &&) noexcept = default;
OutputFile::~OutputFile() = default;

OutputFile OutputFile::CreateNew(const std::string &, const std::string &path,
                                 uint64_t expectedSize) {
  auto impl = std::make_unique<Impl>();
  // DELETE: the file is named, or removed, through this handle.
  impl->file.reset(CreateFileW(WinPath(path).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!impl->file.valid())
    Fail(DUNZIP_ERR_WRITE, "cannot create ", path);
  impl->path = path;
  if (expectedSize >= kPreallocateThreshold && expectedSize <= uint64_t(INT64_MAX)) {
    // Allocation, not end of file: a refusal or a short member leaves no
    // zeros counted as content. Only a hint.
    FILE_ALLOCATION_INFO allocation;
    allocation.AllocationSize.QuadPart = LONGLONG(expectedSize);
    SetFileInformationByHandle(impl->file.get(), FileAllocationInfo, &allocation,
                               sizeof allocation);
  }
  return OutputFile(std::move(impl));
}

void OutputFile::Write(const uint8_t *data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > 0x40000000 ? 0x40000000 : DWORD(size);
    DWORD written = 0;
    if (!WriteFile(impl_->file.get(), data, chunk, &written, nullptr) || written == 0)
      Fail(DUNZIP_ERR_WRITE, "cannot write ", impl_->path);
    data += written;
    size -= written;
  }
}

// The time, the read-only attribute and the name all go through the open
// handle: by path, each would open the file again, and every open is a
// round of the file system's (under wine, of its server's) own work.
void OutputFile::Commit(const std::string &finalPath, int64_t modifiedTicks, bool readOnly) {
  HANDLE h = impl_->file.get();
  FILE_BASIC_INFO basic{};
  basic.LastAccessTime.QuadPart = modifiedTicks;
  basic.LastWriteTime.QuadPart = modifiedTicks;
  basic.FileAttributes = readOnly ? FILE_ATTRIBUTE_READONLY : 0; // 0: as it is
  if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
    Fail(DUNZIP_ERR_WRITE, "cannot set the time of ", impl_->path);
  std::wstring target = NtPath(WinPath(finalPath));
  if (target.empty() || target.size() > (MAXDWORD - sizeof(FILE_RENAME_INFO)) / sizeof(WCHAR))
    throw ZipError(DUNZIP_ERR_WRITE, "cannot create " + finalPath + ": not a full path");
  std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(WCHAR));
  auto *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = DWORD(target.size() * sizeof(WCHAR));
  CopyMemory(rename->FileName, target.data(), rename->FileNameLength);
  if (!SetFileInformationByHandle(h, FileRenameInfo, rename, DWORD(buffer.size()))) {
    DWORD error = GetLastError();
    if (readOnly) {
      // Removable again when the handle closes.
      basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    SetLastError(error);
    Fail(DUNZIP_ERR_WRITE, "cannot create ", finalPath);
  }
  impl_->committed = true;
  if (!CloseHandle(impl_->file.release()))
    Fail(DUNZIP_ERR_WRITE, "cannot write ", finalPath);
}

void ClearReadOnly(const std::string &path) {
  std::wstring w = WinPath(path);
  DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES ||
      !SetFileAttributesW(w.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY)))
    Fail(DUNZIP_ERR_WRITE, "cannot clear read-only on ", path);
}

uint64_t NameSalt() {
  // Not a secret: unique enough, and without the run-time's random device.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Process and thread ids fill separate halves, so two threads reading the same counter value
  // still get different salts.
  return uint64_t(now.QuadPart) * 0x9E3779B97F4A7C15ull ^ uint64_t(GetCurrentProcessId()) << 32 ^
         GetCurrentThreadId();
}

uint64_t FreeBytes(const std::string &path) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(Widen(path).c_str(), &available, nullptr, nullptr))
    return UINT64_MAX;
  return available.QuadPart;
}

int64_t DosTimeToTicks(uint32_t dos) {
  FILETIME local, utc;
  // The date is in the high half and the time in the low half: 0x58210000 is midnight on 1 January
  // 2024, local time. A value that is no date, such as 0 with its month zero, takes the fallback.
  if (!DosDateTimeToFileTime(WORD(dos >> 16), WORD(dos & 0xFFFF), &local) ||
      !LocalFileTimeToFileTime(&local, &utc)) {
    // The third field is the weekday, so this is Tuesday, 1 January 1980, taken as UTC.
    SYSTEMTIME dosEpoch = {1980, 1, 2, 1, 0, 0, 0, 0};
    SystemTimeToFileTime(&dosEpoch, &utc);
  }
  return FileTimeTicks(utc);
}
