#include "SystemQueries.h"

#include "PackerError.h"

#include <windows.h>

#include <io.h>

#include <cstdio>

unsigned UsableCpuCount() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned n = 0;
    for (; process; process &= process - 1)
      ++n;
    return n;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors ? unsigned(info.dwNumberOfProcessors) : 1;
}

TFileFacts ReadFileFacts(const std::filesystem::path &path) {
  // The attributes of a link are its own; those of its target come through
  // a handle opened on it.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  const bool read = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
  const DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE)
    CloseHandle(file);
  if (!read)
    throw EPackerError("cannot read " + path.string() + " (system error " + std::to_string(error) +
                       ")");
  TFileFacts facts;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    facts.Size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  const uint64_t ticks =
      uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
  // FILETIME counts 100 ns from 1601; whole seconds, as stat() gives them.
  constexpr int64_t kTicksPerSecond = 10000000;
  constexpr int64_t kUnixEpochSeconds = 11644473600LL;
  facts.ModifiedTime = int64_t(ticks / kTicksPerSecond) - kUnixEpochSeconds;
  facts.ReadOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return facts;
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
