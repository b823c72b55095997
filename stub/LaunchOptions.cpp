// LaunchOptions.cpp - the portable rules of the run-time options: the
// installer's own arguments, the scan for the PerUser key, the exit code.
#include "LaunchOptions.h"

#include "AsciiCase.h"
#include "ConfigFormat.h"
#include "ExitCodes.h"

namespace {

bool IsArgumentBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// `key` (ASCII) at text[at], its letters `stride` bytes apart with
// zero bytes between them, in any letter case.
bool KeyAt(const uint8_t *text, size_t size, size_t at, std::string_view key, size_t stride) {
  if (at + (key.size() - 1) * stride >= size)
    return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (LowerAscii(char(text[at + i * stride])) != LowerAscii(key[i]))
      return false;
    if (stride == 2 && i + 1 < key.size() && text[at + i * 2 + 1] != 0)
      return false;
  }
  return true;
}

} // namespace

std::wstring_view ArgumentsOf(std::wstring_view commandLine) {
  size_t pos = 0;
  if (!commandLine.empty() && commandLine.front() == L'"') {
    const size_t close = commandLine.find(L'"', 1);
    pos = close == std::wstring_view::npos ? commandLine.size() : close + 1;
  } else {
    while (pos < commandLine.size() && !IsArgumentBlank(commandLine[pos]))
      ++pos;
  }
  while (pos < commandLine.size() && IsArgumentBlank(commandLine[pos]))
    ++pos;
  return commandLine.substr(pos);
}

std::wstring AppendArguments(std::wstring commandLine, std::wstring_view arguments) {
  if (!arguments.empty()) {
    commandLine += L' ';
    commandLine += arguments;
  }
  return commandLine;
}

bool MayNamePerUser(const uint8_t *text, size_t size) {
  constexpr std::string_view key = cfg::kPerUserKey;
  for (size_t at = 0; at < size; ++at)
    if (KeyAt(text, size, at, key, 1) || KeyAt(text, size, at, key, 2))
      return true;
  return false;
}

uint32_t RunExitCode(const TRunOutcome &outcome) {
  switch (outcome.Failure) {
  case TRunFailure::Extraction:
    return uint32_t(exit_code::ExtractionFailed(outcome.EngineResult));
  case TRunFailure::Launch:
    return exit_code::kLaunchFailed;
  case TRunFailure::Error:
    return exit_code::kRunError;
  case TRunFailure::None:
    break;
  }
  if (outcome.PassExitCode && outcome.ProgramEnded)
    return outcome.ProgramExitCode;
  return 0;
}
