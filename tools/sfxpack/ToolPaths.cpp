#include "ToolPaths.h"

#include "PackerError.h"

#include <system_error>

namespace fs = std::filesystem;

// A default input beside sfxpack: named in the message when it is missing.
fs::path InputBesideTool(const std::optional<std::string> &given, const char *name,
                         const char *option) {
  if (given)
    return *given;
  const fs::path folder = ToolFolder();
  const fs::path path = folder / name;
  std::error_code ec;
  if (folder.empty() || !fs::is_regular_file(path, ec))
    throw EPackerError(std::string("no ") + name + " beside sfxpack (" +
                       (folder.empty() ? "its folder is unknown" : path.string()) + "); give " +
                       option);
  return path;
}
