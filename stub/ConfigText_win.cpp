// ConfigText_win.cpp - the configuration entry's Unicode readers, over the
// wide profile functions, which read a file with the UTF-16LE byte-order mark
// as Unicode text (and any other as text in the ANSI code page).
#include "ConfigText.h"

#include "ConfigFormat.h"
#include "MessageLines.h"
#include "ProfileRead_win.h"
#include "SelfExtractUnit.h"
#include "UniqueHandle.h"
#include "Utils.h"
#include "WideText.h"

#include <windows.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace {

// A path or a value in the ANSI code page, for the wide functions.
std::wstring Widen(const std::string &ansi) {
  return wide_text::ToWide(CP_ACP, ansi).value_or(std::wstring());
}

// A section or key name of ConfigFormat.h (ASCII) as the wide functions take it.
std::wstring Name(const char *ascii) { return std::wstring(ascii, ascii + strlen(ascii)); }

std::wstring ReadWideValue(const std::wstring &path, const std::wstring &section,
                           const std::wstring &key) {
  return profile_read::Value(path, section.c_str(), key.c_str());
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
  const std::wstring path = Widen(configPath);
  const std::wstring launch = Name(cfg::kLaunchSection);
  return {ReadWideValue(path, launch, Name(cfg::kFileKey)),
          ReadWideValue(path, launch, Name(cfg::kArgKey))};
}

bool ReadUnicodeMessageLines(const std::string &configPath, std::vector<std::wstring> &lines) {
  if (!FileExists(configPath))
    return false;
  const std::wstring path = Widen(configPath);
  const std::wstring message = Name(cfg::kMessageSection);
  return MergeMessageLines(
      profile_read::KeyNames(path, message.c_str()),
      [&](const std::wstring &name) { return ReadWideValue(path, message, name); },
      [](const std::wstring &a, const std::wstring &b) { return profile_read::SameKeyName(a, b); },
      lines);
}

std::wstring ReadWindowCaption(const std::string &configPath) {
  if (!FileExists(configPath))
    return {};
  return ReadWideValue(Widen(configPath), Name(cfg::kWindowSection), Name(cfg::kCaptionKey));
}
