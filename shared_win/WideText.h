// WideText.h - text between a code page (the ANSI or OEM code page, UTF-8)
// and UTF-16, for the stub and the engine library alike. Each conversion
// either gives the whole text or says that it failed; a failed size query is
// never taken for an empty text.
#pragma once

#include <windows.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>

namespace wide_text {

// `text` in UTF-16; nothing when the system cannot convert it (an unknown code
// page, a text longer than an int counts). Bytes that are not valid in the
// code page become U+FFFD, as the system does by default.
inline std::optional<std::wstring> ToWide(UINT codePage, std::string_view text) {
  if (text.empty())
    return std::wstring();
  if (text.size() > size_t(INT_MAX))
    return std::nullopt;
  const int size = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
  if (size <= 0)
    return std::nullopt;
  std::wstring wide(size_t(size), L'\0');
  if (MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), wide.data(), size) != size)
    return std::nullopt;
  return wide;
}

// What becomes of a character that the code page lacks.
enum class TUnmappable {
  Replace, // the code page's default character ('?'), never a look-alike
  Fail     // the whole conversion fails
};

// `text` in `codePage`; nothing when the system cannot convert it, or, with
// TUnmappable::Fail, when the code page cannot hold a character of it exactly.
// No best fit into a code page other than UTF-8: "\uFF0E" never becomes '.',
// which would read as another name.
inline std::optional<std::string> FromWide(UINT codePage, std::wstring_view text,
                                           TUnmappable unmappable = TUnmappable::Replace) {
  if (text.empty())
    return std::string();
  if (text.size() > size_t(INT_MAX))
    return std::nullopt;
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL lost = FALSE;
  BOOL *lostOut = utf8 || unmappable == TUnmappable::Replace ? nullptr : &lost;
  const int size = WideCharToMultiByte(codePage, flags, text.data(), int(text.size()), nullptr, 0,
                                       nullptr, lostOut);
  if (size <= 0 || lost)
    return std::nullopt;
  std::string narrow(size_t(size), '\0');
  if (WideCharToMultiByte(codePage, flags, text.data(), int(text.size()), narrow.data(), size,
                          nullptr, lostOut) != size ||
      lost)
    return std::nullopt;
  return narrow;
}

} // namespace wide_text
