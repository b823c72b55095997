// AsciiCase.h - the names that Windows compares without regard to letter
// case (file names, profile sections and keys, version-resource keys), as
// sfxpack compares them: ASCII letters folded, every other byte as it is.
#pragma once

#include <cstddef>
#include <string_view>

inline bool SameIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i]))
      return false;
  return true;
}
