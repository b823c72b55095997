#include "ToolPaths.h"

#include <windows.h>

#include <vector>

std::filesystem::path ToolFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (n == 0)
      return {};
    if (n < buffer.size())
      return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
    buffer.resize(buffer.size() * 2);
  }
}

// sfxpack.exe loads a library of its own machine type: in the Windows zip,
// the one of the x64 folder beside it.
std::filesystem::path DefaultEngineLibrary() {
  const std::filesystem::path folder = ToolFolder();
  const char *own = sizeof(void *) == 8 ? "x64" : "x86";
  return FirstFile({folder / kDefaultLibraryName, folder / own / kDefaultLibraryName});
}
