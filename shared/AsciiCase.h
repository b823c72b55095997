// AsciiCase.h - names that Windows compares without regard to letter case
// (file names, profile sections and keys, version-resource keys), as the
// stub scans for them and the packer compares them: ASCII letters folded,
// every other byte as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

inline std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char &c : lower)
    c = LowerAscii(c);
  return lower;
}

inline bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i]))
      return false;
  return true;
}
