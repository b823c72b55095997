// SelfExtractConfig.cpp - the readers of the configuration entry, over the Windows profile
// operation, which opens and reads the file again on every call.
#include "SelfExtractUnit.h"

#include "ConfigFormat.h"
#include "MessageLines.h"
#include "Utils.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace {

constexpr DWORD kValueBufferSize = DWORD(cfg::kValueBufferSize);
constexpr DWORD kKeyListBufferSize = DWORD(cfg::kKeyListBufferSize);
// The [Launch] values are read whole up to this size: twice the longest
// command line, so that one too long to launch is still seen to be so.
constexpr DWORD kLaunchValueBufferSize = 65536;

// The value of `key` in `section`, at most 2047 characters of it; empty when it is missing.
std::string ReadValue(const std::string &path, const char *section, const std::string &key) {
  std::vector<char> buffer(kValueBufferSize, '\0');
  const DWORD n = GetPrivateProfileStringA(section, key.c_str(), "", buffer.data(),
                                           kValueBufferSize, path.c_str());
  return std::string(buffer.data(), n);
}

// The value of `key` in `section`, whole: a command cut short would start the program with
// other arguments than written. Empty when it is missing.
std::string ReadWholeValue(const std::string &path, const char *section, const char *key) {
  std::vector<char> buffer;
  DWORD n = 0;
  for (DWORD size = kValueBufferSize;; size *= 2) {
    buffer.assign(size, '\0');
    n = GetPrivateProfileStringA(section, key, "", buffer.data(), size, path.c_str());
    if (n + 1 < size || size >= kLaunchValueBufferSize)
      break;
  }
  return std::string(buffer.data(), n);
}

// The key names of `section` in file order, from one read of a zero-separated list. A name
// that does not fit the buffer is lost or cut; an empty name ends the list.
std::vector<std::string> ReadKeyNames(const std::string &path, const char *section) {
  std::vector<char> buffer(kKeyListBufferSize, '\0');
  const DWORD n = GetPrivateProfileStringA(section, nullptr, "", buffer.data(), kKeyListBufferSize,
                                           path.c_str());
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < n) {
    std::string name(buffer.data() + pos);
    if (name.empty())
      break;
    pos += name.size() + 1;
    names.push_back(std::move(name));
  }
  return names;
}

bool SameKeyName(const std::string &a, const std::string &b) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
         CSTR_EQUAL;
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
      ReadKeyNames(configPath, cfg::kMessageSection),
      [&](const std::string &name) { return ReadValue(configPath, cfg::kMessageSection, name); },
      SameKeyName, lines);
}
