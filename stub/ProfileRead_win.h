// ProfileRead_win.h - one configuration file's reads through the Windows
// profile functions, for the ANSI readers (SelfExtractConfig.cpp) and the
// Unicode ones (ConfigText_win.cpp) alike: the character type picks the
// function, the reading is the same.
#pragma once

#include "ConfigFormat.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace profile_read {

inline DWORD GetText(const char *section, const char *key, char *out, DWORD size,
                     const char *path) {
  return GetPrivateProfileStringA(section, key, "", out, size, path);
}

inline DWORD GetText(const wchar_t *section, const wchar_t *key, wchar_t *out, DWORD size,
                     const wchar_t *path) {
  return GetPrivateProfileStringW(section, key, L"", out, size, path);
}

// The value of `key` in `section`, at most size - 1 characters of it (the
// stub's value buffer unless told otherwise); empty when it is missing.
template <typename TChar>
std::basic_string<TChar> Value(const std::basic_string<TChar> &path, const TChar *section,
                               const TChar *key, DWORD size = DWORD(cfg::kValueBufferSize)) {
  std::vector<TChar> buffer(size, TChar());
  const DWORD n = GetText(section, key, buffer.data(), size, path.c_str());
  return std::basic_string<TChar>(buffer.data(), n);
}

// The key names of `section` in file order, from one read of a NUL-separated
// list. A name that does not fit the buffer is lost or cut; an empty name
// ends the list.
template <typename TChar>
std::vector<std::basic_string<TChar>> KeyNames(const std::basic_string<TChar> &path,
                                               const TChar *section) {
  std::vector<TChar> buffer(cfg::kKeyListBufferSize, TChar());
  const DWORD n = GetText(section, nullptr, buffer.data(), DWORD(buffer.size()), path.c_str());
  std::vector<std::basic_string<TChar>> names;
  for (size_t pos = 0; pos < n;) {
    std::basic_string<TChar> name(buffer.data() + pos);
    if (name.empty())
      break;
    pos += name.size() + 1;
    names.push_back(std::move(name));
  }
  return names;
}

// Two key names as the profile functions compare them.
inline bool SameKeyName(const std::string &a, const std::string &b) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
         CSTR_EQUAL;
}

inline bool SameKeyName(const std::wstring &a, const std::wstring &b) {
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
         CSTR_EQUAL;
}

} // namespace profile_read
