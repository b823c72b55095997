// Utils.cpp - path queries and program launch (Win32).
#include "Utils.h"

#include "AppError.h"
#include "MemberName.h"
#include "ShownText.h"
#include "UniqueHandle.h"
#include "WideText.h"

#include <windows.h>

#include <optional>
#include <string_view>
#include <vector>

namespace {

// GetTempPathW reports at most MAX_PATH characters and a backslash.
constexpr DWORD kTempBufferSize = MAX_PATH + 2;
constexpr UINT kSystemBufferSize = 256;
constexpr UINT kSystemQuerySize = 255;

std::string Lossy(const std::wstring &path) {
  return wide_text::FromWide(CP_ACP, path, wide_text::TUnmappable::Replace).value_or("?");
}

// A wide call that fills a buffer: grows it until the result fits.
template <typename Call> std::wstring WideResult(Call call) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0)
      return std::wstring();
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n + 1);
  }
}

} // namespace

std::wstring ShownText(const std::string &ansi) {
  // Every byte sequence of the ANSI code page has a Unicode form (a byte that
  // a double-byte code page lacks becomes U+FFFD, as the ANSI calls show it);
  // should the conversion still fail, each byte stands for itself.
  std::optional<std::wstring> wide = wide_text::ToWide(CP_ACP, ansi);
  if (!wide) {
    wide.emplace();
    for (unsigned char c : ansi)
      wide->push_back(wchar_t(c));
  }
  return shown_text::Escaped(*wide);
}

std::optional<std::string> AnsiPathOf(const std::wstring &path) {
  if (std::optional<std::string> exact =
          wide_text::FromWide(CP_ACP, path, wide_text::TUnmappable::Fail))
    return exact;
  const std::wstring shortPath = WideResult(
      [&](wchar_t *buffer, DWORD size) { return GetShortPathNameW(path.c_str(), buffer, size); });
  if (shortPath.empty())
    return std::nullopt;
  return wide_text::FromWide(CP_ACP, shortPath, wide_text::TUnmappable::Fail);
}

std::wstring LongPathForm(const std::string &path) {
  const std::optional<std::wstring> wide = wide_text::ToWide(CP_ACP, path);
  return wide ? LongPathForm(*wide) : std::wstring();
}

std::wstring LongPathForm(const std::wstring &wide) {
  if (wide.empty())
    return std::wstring();
  if (wide.compare(0, 4, L"\\\\?\\") == 0 || wide.compare(0, 4, L"\\\\.\\") == 0)
    return wide;
  const std::wstring full = WideResult([&](wchar_t *buffer, DWORD size) {
    return GetFullPathNameW(wide.c_str(), size, buffer, nullptr);
  });
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
    return L"\\\\?\\" + full;
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\')
    return L"\\\\?\\UNC\\" + full.substr(2);
  return full;
}

TTempFolder QueryTempFolder() {
  TTempFolder result;
  wchar_t buffer[kTempBufferSize] = {};
  const DWORD n = GetTempPathW(kTempBufferSize, buffer);
  if (n == 0 || n >= kTempBufferSize) {
    result.Error = n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
    return result;
  }
  const std::wstring wide(buffer, n);
  if (std::optional<std::string> ansi = AnsiPathOf(wide)) {
    result.Outcome = TFolderQuery::Found;
    result.Path = std::move(*ansi);
  } else {
    result.Outcome = TFolderQuery::NoAnsiForm;
    result.Path = Lossy(wide);
  }
  return result;
}

std::string GetTempDir() {
  const TTempFolder temp = QueryTempFolder();
  return temp.Outcome == TFolderQuery::Found ? temp.Path : std::string();
}

std::string GetSystemDir() {
  char buffer[kSystemBufferSize] = {};
  GetSystemDirectoryA(buffer, kSystemQuerySize);
  buffer[kSystemBufferSize - 1] = '\0';
  return buffer;
}

bool IsDirectory(const std::string &path) {
  DWORD attributes = GetFileAttributesW(LongPathForm(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(const std::string &path) {
  DWORD attributes = GetFileAttributesW(LongPathForm(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring RunningExecutablePathW(uint32_t *failureCode) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      if (failureCode)
        *failureCode = GetLastError();
      return std::wstring();
    }
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring WideFolderPart(const std::wstring &path) {
  const size_t last = path.rfind(L'\\');
  return last == std::wstring::npos ? std::wstring() : path.substr(0, last + 1);
}

std::string RunningExecutablePath(uint32_t *failureCode) {
  const std::wstring wide = RunningExecutablePathW(failureCode);
  if (wide.empty())
    return std::string();
  if (std::optional<std::string> ansi = AnsiPathOf(wide))
    return *ansi;
  const std::wstring folder = WideFolderPart(wide);
  const std::optional<std::string> ansiFolder = AnsiPathOf(folder);
  return ansiFolder ? *ansiFolder + Lossy(wide.substr(folder.size())) : Lossy(wide);
}

void ChangeFolder(const std::string &folder) {
  if (!SetCurrentDirectoryA(folder.c_str()))
    throw app_error::InOut(GetLastError());
}

size_t LastSeparator(const std::string &path, const char *separators, unsigned codePage) {
  const std::string_view set(separators);
  size_t last = std::string::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i + 1 < path.size() && IsDBCSLeadByteEx(codePage, static_cast<BYTE>(path[i])))
      ++i;
    else if (set.find(path[i]) != std::string_view::npos)
      last = i;
  }
  return last;
}

std::string AddBackslash(const std::string &path) {
  if (path.empty() || path.back() == '\\')
    return path;
  return path + '\\';
}

bool IsSafeEntryName(const std::string &name) {
  // Read by characters: a trail byte 0x5C of a double-byte character is no
  // separator.
  const std::optional<std::wstring> wide = wide_text::ToWide(CP_ACP, name);
  const std::optional<std::string> utf8 = wide ? wide_text::FromWide(CP_UTF8, *wide) : std::nullopt;
  return utf8 && !utf8->empty() && utf8->find_first_of("/\\") == std::string::npos &&
         UnsafeNameReason(*utf8) == nullptr;
}
