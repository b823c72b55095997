// Utils.cpp - path queries and program launch (Win32).
#include "Utils.h"

#include "AppError.h"
#include "UniqueHandle.h"
#include "WideText.h"

#include <windows.h>

#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr DWORD kTempBufferSize = 256;
constexpr UINT kSystemBufferSize = 256;
constexpr UINT kSystemQuerySize = 255;

} // namespace

std::string GetTempDir() {
  char buffer[kTempBufferSize] = {};
  GetTempPathA(kTempBufferSize, buffer);
  buffer[kTempBufferSize - 1] = '\0';
  return buffer;
}

std::string GetSystemDir() {
  char buffer[kSystemBufferSize] = {};
  GetSystemDirectoryA(buffer, kSystemQuerySize);
  buffer[kSystemBufferSize - 1] = '\0';
  return buffer;
}

bool IsDirectory(const std::string &path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(const std::string &path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string RunningExecutablePath(uint32_t *failureCode) {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      if (failureCode)
        *failureCode = GetLastError();
      return std::string();
    }
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void ChangeFolder(const std::string &folder) {
  if (!SetCurrentDirectoryA(folder.c_str()))
    throw app_error::InOut(GetLastError());
}

size_t LastSeparator(const std::string &path, const char *separators, unsigned codePage) {
  const std::string_view set(separators);
  size_t last = std::string::npos;
  // The scan runs forward because a byte seen from the end cannot be told from a trail byte. In
  // code page 932, the bytes 43 3A 5C 95 5C hold a backslash at 2 and one double-byte character at
  // 3, so the answer is 2, not 4.
  for (size_t i = 0; i < path.size(); ++i) {
    if (i + 1 < path.size() && IsDBCSLeadByteEx(codePage, static_cast<BYTE>(path[i])))
      ++i;
    else if (set.find(path[i]) != std::string_view::npos)
      last = i;
  }
  return last;
}

std::string AddBackslash(const std::string &path) {
  // An empty path stays empty, since a lone backslash would mean the root of the current drive.
  if (path.empty() || path.back() == '\\')
    return path;
  return path + '\\';
}

bool IsPlainFileName(const std::string &name) {
  // Refusing the colon keeps out drive prefixes such as C:x and stream names such as a.txt:x.
  return !name.empty() && name != "." && name != ".." &&
         LastSeparator(name, "\\/:", CP_ACP) == std::string::npos;
}

int32_t RunAndWait(const std::string &commandLine, uint16_t showMode) {
  const TRunResult run = RunProgram(commandLine, showMode);
  return run.Started ? run.ExitCode : -1;
}

TRunResult RunProgram(const std::string &commandLine, uint16_t showMode) {
  TRunResult result;
  // The system's limit counts UTF-16 code units; an ANSI character is one or
  // two bytes but never more than one unit. A line beyond it is refused:
  // cut short, it would start the program with other arguments.
  const std::optional<std::wstring> wide = wide_text::ToWide(CP_ACP, commandLine);
  if (!wide || wide->size() > kMaxCommandLine) {
    result.CommandTooLong = true;
    result.SystemError = ERROR_FILENAME_EXCED_RANGE;
    return result;
  }
  // CreateProcessA may write into its command line, so it gets a buffer of
  // its own.
  std::vector<char> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back('\0');

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = showMode;

  TProcessInformation process;
  if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                      process.Receive())) {
    result.SystemError = GetLastError();
    return result;
  }
  result.Started = true;
  WaitForSingleObject(process.Process(), INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.Process(), &exitCode);
  result.ExitCode = static_cast<int32_t>(exitCode);
  return result;
}
