// Startup.h - the first part of the main routine: paths, work folder, the
// payload container, the engine library and the configuration entry.
#pragma once

#include <exception>
#include <string>

// System folder + "Dunzip32.dll"; belongs to the main program.
extern std::string DllPath;

enum class TStartupOutcome {
  Continue,   // go on with the run control
  EndSilently // end the process with exit code 0, no message
};

// Runs start-up. Errors leave as EAppError; the caller reports them, and
// anything else that leaves, in the "Application Error" box and ends with
// the exit code that StartupExitCode gives.
TStartupOutcome RunStartup();

// The message of that box for an error that left start-up: an EAppError's
// or any other std::exception's own text, "Out of memory while expanding
// memory stream" for std::bad_alloc, and for anything else a text that says
// start-up met an error it did not expect.
std::string StartupErrorMessage(std::exception_ptr error);
// The exit code after that box: kNoWorkFolder when no work folder could be
// had, kDamaged for a file that fails its payload record, else
// kStartupError (ExitCodes.h).
int StartupExitCode(std::exception_ptr error);

// --- start-up's path rules, in the ANSI code page `codePage` ---

// Appends a backslash unless the last character is a single-byte backslash:
// the trail byte 0x5C of a double-byte character does not count. An empty
// path becomes "\". (AddBackslash of Utils looks at the last byte alone.)
std::string IncludeTrailingBackslash(const std::string &path, unsigned codePage);
// Everything up to and including the last backslash or colon that stands as
// a single-byte character; empty when there is none.
std::string ExtractFileFolder(const std::string &path, unsigned codePage);
