#include "Startup.h"

std::string DllPath;

TStartupOutcome RunStartup() { return TStartupOutcome::EndSilently; }
