#include "TextPlatform.h"

#include "NameDecode.h"
#include "Utf8.h"
#include "WideText.h"

#include <windows.h>

namespace {

// A text that cannot be converted becomes empty: an empty member name is
// refused as unsafe, an empty path is one that no file call accepts.
std::wstring ToWide(UINT codePage, std::string_view text) {
  return wide_text::ToWide(codePage, text).value_or(std::wstring());
}

// A character that the ANSI code page lacks becomes '?', never a look-alike.
std::string FromWide(UINT codePage, const std::wstring &w) {
  return wide_text::FromWide(codePage, w).value_or(std::string());
}

} // namespace

// Plain ASCII is the same text in every code page: most names are, and
// each conversion here is two calls and two copies, for every member.

std::string LegacyNameToUtf8(std::string_view raw) {
  if (IsAscii(raw))
    return std::string(raw);
  return FromWide(CP_UTF8, ToWide(CP_OEMCP, raw));
}

std::string CallerTextToUtf8(const char *text) {
  if (text && IsAscii(text))
    return text;
  return text ? FromWide(CP_UTF8, ToWide(CP_ACP, text)) : std::string();
}

std::string Utf8ToCallerText(const std::string &utf8) {
  if (IsAscii(utf8))
    return utf8;
  return FromWide(CP_ACP, ToWide(CP_UTF8, utf8));
}

void CopyCallerTextCut(const std::string &utf8, char *out, size_t capacity) {
  if (capacity == 0)
    return;
  std::wstring w = ToWide(CP_UTF8, utf8);
  // Every character takes at least one byte, so no more than `capacity`
  // of them can fit.
  if (w.size() >= capacity)
    w.resize(capacity);
  // Drop whole characters from the end until the ANSI form fits; a
  // surrogate pair goes as one.
  std::string ansi = FromWide(CP_ACP, w);
  while (ansi.size() >= capacity && !w.empty()) {
    w.pop_back();
    if (!w.empty() && w.back() >= 0xD800 && w.back() <= 0xDBFF)
      w.pop_back();
    ansi = FromWide(CP_ACP, w);
  }
  CopyMemory(out, ansi.data(), ansi.size());
  out[ansi.size()] = '\0';
}

std::string FoldNameCase(const std::string &utf8) {
  if (IsAscii(utf8)) {
    std::string folded = utf8;
    for (char &c : folded)
      if (c >= 'a' && c <= 'z')
        c = char(c - 'a' + 'A');
    return folded;
  }
  std::wstring w = ToWide(CP_UTF8, utf8);
  if (!w.empty())
    CharUpperBuffW(w.data(), DWORD(w.size()));
  return FromWide(CP_UTF8, w);
}

bool FoldsNameCase() { return true; }
