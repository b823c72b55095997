#include "ToolPaths.h"

#include "PackerError.h"

#include <system_error>

namespace fs = std::filesystem;

namespace {

bool IsFile(const fs::path &path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

} // namespace

bool IsTarget(const std::string &target) {
  for (const char *known : kTargets)
    if (target == known)
      return true;
  return false;
}

fs::path InstallationFolder(const fs::path &toolFolder) {
  return (toolFolder / ".." / "lib" / "selfextract").lexically_normal();
}

std::vector<fs::path> TargetFolders(const fs::path &toolFolder, const std::string &target) {
  return {toolFolder / target, InstallationFolder(toolFolder) / target};
}

fs::path FirstFile(const std::vector<fs::path> &candidates) {
  for (const fs::path &candidate : candidates)
    if (IsFile(candidate))
      return candidate;
  return candidates.empty() ? fs::path() : candidates.front();
}

fs::path PackInput(const std::optional<std::string> &given,
                   const std::optional<std::string> &target, const char *name, const char *option) {
  if (given)
    return fs::u8path(*given);
  const fs::path folder = ToolFolder();
  if (folder.empty())
    throw EPackerError(std::string("no ") + name +
                       " beside sfxpack (its folder is unknown); give " + option);
  std::string looked;
  for (const fs::path &installed : TargetFolders(folder, target.value_or(kTargets[0]))) {
    if (IsFile(installed / name))
      return installed / name;
    looked += (looked.empty() ? "" : " and ") + (installed / name).string();
  }
  if (target)
    throw EPackerError(std::string("no ") + *target + " " + name + " installed with sfxpack (" +
                       looked + "); give " + option);
  // A build tree: the products of its own architecture beside sfxpack.
  const fs::path beside = folder / name;
  if (!IsFile(beside))
    throw EPackerError(std::string("no ") + name + " beside sfxpack (" + beside.string() +
                       "); give " + option);
  return beside;
}
