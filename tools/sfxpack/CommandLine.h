// CommandLine.h - sfxpack's command line: which command, with which options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TCommand { Pack, List, Test, Extract, Help, Version };

struct TCommandLine {
  TCommand Command = TCommand::Pack;
  std::string Output;                // -o
  std::string Config, Archive;       // --config, --archive
  std::string Dir, Run, Args;        // --dir, --run, --args
  std::string Caption;               // --caption
  std::vector<std::string> Messages; // --message, in order
  std::optional<std::string> Mtime;  // --mtime
  std::optional<std::string> Stub, Library, ConfigName, ArchiveName;
  std::optional<std::string> Target;    // --target: the installed stub and library to pack
  std::optional<std::string> Icon;      // --icon
  std::vector<std::string> VersionInfo; // --version-info, in order
  std::optional<std::string> Method, Level, Threads;
  bool ShowWindow = false;
  bool NoAlign = false;
  // Run-time options: [Options] keys of the entry; --per-user also asks the
  // stub's manifest for no administrator rights.
  bool PassExitCode = false, PassArgs = false, WaitAll = false, PerUser = false;
  bool Quiet = false;
  std::string File;        // --list, --test, --extract
  std::string Destination; // --extract's folder
};

// Throws EPackerError (exit code 2) for an unknown option, a missing value, or
// options that do not fit together.
TCommandLine ParseCommandLine(const std::vector<std::string> &arguments);

// The option values that are numbers, read when the command uses them.
// ParseCount: a whole number from `lowest` to `highest`; FixedMtime: --mtime,
// else SOURCE_DATE_EPOCH when set, as one time for every member. Both throw
// EPackerError (exit code 2) naming the option and the value.
long ParseCount(const std::string &text, const char *option, long lowest, long highest);
std::optional<int64_t> FixedMtime(const TCommandLine &c);

extern const char *const kUsage;
