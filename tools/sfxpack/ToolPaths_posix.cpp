#include "ToolPaths.h"

#include <system_error>

std::filesystem::path ToolFolder() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

std::filesystem::path DefaultEngineLibrary() {
  const std::filesystem::path folder = ToolFolder();
  return FirstFile({folder / "libdunzip.so", InstallationFolder(folder) / "libdunzip.so"});
}
