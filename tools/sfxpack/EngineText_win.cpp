#include "EngineText.h"

#include "PackerError.h"
#include "WideText.h"

#include <windows.h>

#include <vector>

std::string PathForEngine(const std::filesystem::path &path) {
  const std::wstring &wide = path.native();
  if (auto ansi = wide_text::FromWide(CP_ACP, wide, wide_text::TUnmappable::Fail))
    return *ansi;
  const DWORD size = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (size > 0) {
    std::vector<wchar_t> shortName(size);
    const DWORD length = GetShortPathNameW(wide.c_str(), shortName.data(), size);
    if (length > 0 && length < size)
      if (auto ansi = wide_text::FromWide(CP_ACP, std::wstring_view(shortName.data(), length),
                                          wide_text::TUnmappable::Fail))
        return *ansi;
  }
  throw EPackerError("cannot hand " + path.u8string() +
                     " to the engine library: the ANSI code page cannot hold its name, and it "
                     "has no short name");
}

std::string EngineTextAsUtf8(const std::string &text) {
  return wide_text::FromWide(CP_UTF8, wide_text::ToWide(CP_ACP, text).value_or(std::wstring()))
      .value_or(text);
}
