// ConfigText_win.cpp - the configuration entry's Unicode readers, over the
// wide profile functions, which read a file with the UTF-16LE byte-order mark
// as Unicode text (and any other as text in the ANSI code page).
#include "ConfigText.h"

#include "ConfigFormat.h"
#include "MessageLines.h"
#include "SelfExtractUnit.h"
#include "UniqueHandle.h"
#include "Utils.h"
#include "WideText.h"

#include <windows.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr DWORD kValueBufferSize = DWORD(cfg::kValueBufferSize);
constexpr DWORD kKeyListBufferSize = DWORD(cfg::kKeyListBufferSize);

std::wstring WidePath(const std::string &path) {
  return wide_text::ToWide(CP_ACP, path).value_or(std::wstring());
}

// A section or key name of ConfigFormat.h (ASCII) as the wide functions take it.
std::wstring Name(const char *ascii) { return std::wstring(ascii, ascii + strlen(ascii)); }

std::wstring ReadWideValue(const std::wstring &path, const std::wstring &section,
                           const std::wstring &key) {
  std::vector<wchar_t> buffer(kValueBufferSize, L'\0');
  const DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer.data(),
                                           kValueBufferSize, path.c_str());
  return std::wstring(buffer.data(), n);
}

std::vector<std::wstring> ReadWideKeyNames(const std::wstring &path, const std::wstring &section) {
  std::vector<wchar_t> buffer(kKeyListBufferSize, L'\0');
  const DWORD n = GetPrivateProfileStringW(section.c_str(), nullptr, L"", buffer.data(),
                                           kKeyListBufferSize, path.c_str());
  std::vector<std::wstring> names;
  size_t pos = 0;
  while (pos < n) {
    std::wstring name(buffer.data() + pos);
    if (name.empty())
      break;
    pos += name.size() + 1;
    names.push_back(std::move(name));
  }
  return names;
}

bool SameWideKeyName(const std::wstring &a, const std::wstring &b) {
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
         CSTR_EQUAL;
}

std::wstring Widen(const std::string &ansi) {
  return wide_text::ToWide(CP_ACP, ansi).value_or(std::wstring());
}

} // namespace

bool IsUnicodeConfig(const std::string &configPath) {
  TFileHandle file(CreateFileA(configPath.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid())
    return false;
  char mark[cfg::kUnicodeMark.size()] = {};
  DWORD read = 0;
  return ReadFile(file.get(), mark, sizeof mark, &read, nullptr) &&
         cfg::IsUnicodeEntry(std::string_view(mark, read));
}

TLaunchText ReadLaunchText(const std::string &configPath) {
  if (!IsUnicodeConfig(configPath)) {
    const TLaunchEntry launch = ReadLaunchEntry(configPath);
    return {Widen(launch.File), Widen(launch.Arg)};
  }
  const std::wstring path = WidePath(configPath);
  const std::wstring launch = Name(cfg::kLaunchSection);
  return {ReadWideValue(path, launch, Name(cfg::kFileKey)),
          ReadWideValue(path, launch, Name(cfg::kArgKey))};
}

bool ReadUnicodeMessageLines(const std::string &configPath, std::vector<std::wstring> &lines) {
  if (!FileExists(configPath))
    return false;
  const std::wstring path = WidePath(configPath);
  const std::wstring message = Name(cfg::kMessageSection);
  return MergeMessageLines(
      ReadWideKeyNames(path, message),
      [&](const std::wstring &name) { return ReadWideValue(path, message, name); }, SameWideKeyName,
      lines);
}

std::wstring ReadWindowCaption(const std::string &configPath) {
  if (!FileExists(configPath))
    return {};
  return ReadWideValue(WidePath(configPath), Name(cfg::kWindowSection), Name(cfg::kCaptionKey));
}
