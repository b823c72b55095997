#include "ArgumentText.h"

#include "PackerError.h"
#include "WideText.h"

#include <shellapi.h>
#include <windows.h>

#include <memory>

namespace {

struct TLocalFree {
  void operator()(LPWSTR *block) const { LocalFree(block); }
};

} // namespace

std::vector<std::string> CommandLineArguments(int, char **) {
  int count = 0;
  const std::unique_ptr<LPWSTR, TLocalFree> wide(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!wide)
    throw EPackerError("cannot read the command line (system error " +
                       std::to_string(GetLastError()) + ")");
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) {
    const auto utf8 = wide_text::FromWide(CP_UTF8, wide.get()[i]);
    if (!utf8)
      throw EPackerError("cannot read argument " + std::to_string(i) + " as Unicode text");
    arguments.push_back(*utf8);
  }
  return arguments;
}
