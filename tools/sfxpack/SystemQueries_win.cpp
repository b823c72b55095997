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

int64_t FileModifiedTime(const std::filesystem::path &file) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data))
    throw EPackerError("cannot read " + file.string() + " (system error " +
                       std::to_string(GetLastError()) + ")");
  const uint64_t ticks =
      uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
  // FILETIME counts 100 ns from 1601; floor division keeps a time before
  // 1970 on the second that contains it, as stat() does.
  constexpr int64_t kTicksPerSecond = 10000000;
  constexpr int64_t kUnixEpochSeconds = 11644473600LL;
  return int64_t(ticks / kTicksPerSecond) - kUnixEpochSeconds;
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
