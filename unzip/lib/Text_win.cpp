#include "TextPlatform.h"

#include <windows.h>

namespace {

std::wstring ToWide(UINT codePage, const std::string &text) {
  if (text.empty())
    return std::wstring();
  int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), w.data(), n);
  return w;
}

std::string FromWide(UINT codePage, const std::wstring &w) {
  if (w.empty())
    return std::string();
  // No best fit into the ANSI code page: a character it lacks becomes '?',
  // never a look-alike ("\uFF0E" as '.') that reads as another name.
  DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int n = WideCharToMultiByte(codePage, flags, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(codePage, flags, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

} // namespace

std::string LegacyNameToUtf8(const std::string &raw) {
  return FromWide(CP_UTF8, ToWide(CP_OEMCP, raw));
}

std::string CallerTextToUtf8(const char *text) {
  return text ? FromWide(CP_UTF8, ToWide(CP_ACP, text)) : std::string();
}

std::string Utf8ToCallerText(const std::string &utf8) {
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
  std::wstring w = ToWide(CP_UTF8, utf8);
  if (!w.empty())
    CharUpperBuffW(w.data(), DWORD(w.size()));
  return FromWide(CP_UTF8, w);
}
