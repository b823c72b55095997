// PackCommand.h - sfxpack's pack command: from the command line to the
// written installer. It checks first what needs no payload (the output's
// folder, the stub and library, the entry names, the branding), then makes or
// tests the archive, checks the configuration against it, and writes the
// installer, with one report line per phase.
#pragma once

struct TCommandLine;

// Answers the exit code; throws EPackerError for every refusal.
int RunPackCommand(const TCommandLine &c);
