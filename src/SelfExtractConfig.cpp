// SelfExtractConfig.cpp - the readers of the configuration entry, over the Windows profile
// operation, which opens and reads the file again on every call.
#include "SelfExtractUnit.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace {

constexpr DWORD kValueBufferSize = 2048;
constexpr DWORD kKeyListBufferSize = 16384;

// A folder of that name does not count as the configuration file.
bool FileExists(const std::string &path) {
  const DWORD attrs = GetFileAttributesA(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The value of `key` in `section`, at most 2047 characters of it; empty when it is missing.
std::string ReadValue(const std::string &path, const char *section, const std::string &key) {
  std::vector<char> buffer(kValueBufferSize, '\0');
  const DWORD n = GetPrivateProfileStringA(section, key.c_str(), "", buffer.data(),
                                           kValueBufferSize, path.c_str());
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

struct TMessagePair {
  std::string name;
  std::string value;
};

} // namespace

std::string ReadLaunchCommand(const std::string &configPath) {
  if (!FileExists(configPath))
    return {};
  const std::string file = ReadValue(configPath, "Launch", "File");
  if (file.empty())
    return {};
  const std::string arg = ReadValue(configPath, "Launch", "ARG");
  return arg.empty() ? file : file + ' ' + arg;
}

std::string ReadWindowCaption(const std::string &configPath) {
  return FileExists(configPath) ? ReadValue(configPath, "Window", "Caption") : std::string();
}

bool ReadMessageLines(const std::string &configPath, std::vector<std::string> &lines) {
  if (!FileExists(configPath))
    return false;
  std::vector<TMessagePair> pairs;
  for (const std::string &name : ReadKeyNames(configPath, "Message")) {
    std::string value = ReadValue(configPath, "Message", name);
    auto same = pairs.begin();
    while (same != pairs.end() && !SameKeyName(same->name, name))
      ++same;
    if (value.empty()) {
      if (same != pairs.end())
        pairs.erase(same);
    } else if (same != pairs.end()) {
      same->value = std::move(value);
    } else {
      pairs.push_back({name, std::move(value)});
    }
  }
  if (pairs.empty())
    return false;
  lines.clear();
  for (TMessagePair &pair : pairs)
    lines.push_back(std::move(pair.value));
  return true;
}
