// SelfExtractConfig.cpp - the readers of the configuration entry, over the Windows profile
// operation, which opens and reads the file again on every call.
#include "SelfExtractUnit.h"

#include "ConfigFormat.h"
#include "MessageLines.h"
#include "ProfileRead_win.h"
#include "Utils.h"

#include <string>
#include <vector>

namespace {

// The [Launch] values are read whole up to this size: twice the longest
// command line, so that one too long to launch is still seen to be so.
constexpr DWORD kLaunchValueBufferSize = 65536;

// The value of `key` in `section`, whole: a command cut short would start the program with
// other arguments than written. Empty when it is missing.
std::string ReadWholeValue(const std::string &path, const char *section, const char *key) {
  for (DWORD size = DWORD(cfg::kValueBufferSize);; size *= 2) {
    std::string value = profile_read::Value(path, section, key, size);
    if (value.size() + 1 < size || size >= kLaunchValueBufferSize)
      return value;
  }
}

} // namespace

TLaunchEntry ReadLaunchEntry(const std::string &configPath) {
  // A folder of that name does not count as the configuration file.
  if (!FileExists(configPath))
    return {};
  return {ReadWholeValue(configPath, cfg::kLaunchSection, cfg::kFileKey),
          ReadWholeValue(configPath, cfg::kLaunchSection, cfg::kArgKey)};
}

std::string ReadLaunchCommand(const std::string &configPath) {
  const TLaunchEntry launch = ReadLaunchEntry(configPath);
  if (launch.File.empty())
    return {};
  return launch.Arg.empty() ? launch.File : launch.File + ' ' + launch.Arg;
}

bool ReadMessageLines(const std::string &configPath, std::vector<std::string> &lines) {
  if (!FileExists(configPath))
    return false;
  return MergeMessageLines(
      profile_read::KeyNames(configPath, cfg::kMessageSection),
      [&](const std::string &name) {
        return profile_read::Value(configPath, cfg::kMessageSection, name.c_str());
      },
      [](const std::string &a, const std::string &b) { return profile_read::SameKeyName(a, b); },
      lines);
}
