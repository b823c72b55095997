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

std::filesystem::path DefaultEngineLibrary() { return ToolFolder() / "Dunzip32.dll"; }
