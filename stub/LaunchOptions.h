// LaunchOptions.h - the run-time options that a configuration entry may ask
// for in its [Options] section, the installer's own arguments that the launch
// passes on, and the installer's exit code once the run sequence has run.
// Portable; reading the keys is LaunchOptions_win.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Each option is on only when its key's value is "1". An entry without them
// runs as entries always have.
struct TRunOptions {
  bool PassExitCode = false; // the installer ends with the launched program's exit code
  bool PassArgs = false;     // the installer's own arguments follow ARG on the command line
  bool WaitAll = false;      // the clean-up waits for every process the program starts
  bool PerUser = false;      // no library in the system folder: the carried copy, from WorkDir
};

// What follows the program's name on a process's command line, without the
// blanks in front: the name is split off as CommandLineToArgvW splits it (one
// that begins with a double quote ends at the next one, any other at the first
// blank or tab), and the rest is left exactly as it stands.
std::wstring_view ArgumentsOf(std::wstring_view commandLine);

// `commandLine`, one blank and `arguments`; `commandLine` alone when there are none.
std::wstring AppendArguments(std::wstring commandLine, std::wstring_view arguments);

// Whether the configuration entry's bytes could name the PerUser key at all:
// the key's letters, in any case, as 8-bit text or as UTF-16 in either byte
// order. Start-up asks before it installs the library, so that an entry that
// cannot ask for a per-user run is handled in the order it always was; the
// profile reader then decides for the others.
bool MayNamePerUser(const uint8_t *text, size_t size);

// How the run sequence went, as far as the exit code is concerned.
enum class TRunFailure {
  None,
  Extraction, // the archive was not extracted
  Launch,     // the configured program could not be started
  Error       // an error was reported after the closing steps
};

struct TRunOutcome {
  TRunFailure Failure = TRunFailure::None;
  bool ProgramEnded = false;    // the configured program ran and ended
  uint32_t ProgramExitCode = 0; // its exit code
  bool PassExitCode = false;    // [Options] PassExitCode=1
  int32_t EngineResult = 0;     // the engine's return code, when extraction failed
};

// The installer's exit code once the run sequence has run: the one place
// where it is decided. A failure of the installer itself ends with the code
// documented for that failure (ExitCodes.h), whatever the options say;
// otherwise the code is 0, or with PassExitCode the launched program's own.
uint32_t RunExitCode(const TRunOutcome &outcome);

// --- Win32 (LaunchOptions_win.cpp) ---

// The [Options] keys of the entry at `configPath`, ANSI or Unicode; all off
// when the file is missing.
TRunOptions ReadRunOptions(const std::string &configPath);
