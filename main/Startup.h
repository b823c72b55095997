// Startup.h - the first part of the main routine: paths, work folder, the
// payload container, the engine library and the configuration entry.
#pragma once

#include <string>

// System folder + "Dunzip32.dll"; belongs to the main program.
extern std::string DllPath;

enum class TStartupOutcome {
  Continue,    // go on with the run control
  EndSilently  // end the process with exit code 0, no message
};

// Runs start-up. Errors leave as EAppError; the caller reports them in the
// "Application Error" box and ends with exit code 1.
TStartupOutcome RunStartup();
