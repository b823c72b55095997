// Utils.cpp - path queries and program launch (Win32).
#include "Utils.h"

#include "UniqueHandle.h"

#include <windows.h>

namespace {

constexpr DWORD kTempBufferSize = 256;
constexpr UINT kSystemBufferSize = 256;
constexpr UINT kSystemQuerySize = 255;
constexpr size_t kCommandLineSize = 513;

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

std::string AddBackslash(const std::string &path) {
  if (path.empty() || path.back() == '\\')
    return path;
  return path + '\\';
}

bool IsPlainFileName(const std::string &name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  // Walk by characters: in a double-byte code page a trail byte may be 0x5C
  // or 0x2F without being a separator.
  for (const char *p = name.c_str(); *p; p = CharNextExA(CP_ACP, p, 0)) {
    if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1])
      continue;
    if (*p == '\\' || *p == '/' || *p == ':')
      return false;
  }
  return true;
}

int32_t RunAndWait(const std::string &commandLine, uint16_t showMode) {
  // CreateProcessA may write into its command line, so it gets a buffer of
  // its own. A longer line is cut to what fits.
  char buffer[kCommandLineSize] = {};
  commandLine.copy(buffer, kCommandLineSize - 1);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = showMode;

  TProcessInformation process;
  if (!CreateProcessA(nullptr, buffer, nullptr, nullptr, FALSE,
                      CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                      process.Receive()))
    return -1;
  WaitForSingleObject(process.Process(), INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.Process(), &exitCode);
  return static_cast<int32_t>(exitCode);
}
