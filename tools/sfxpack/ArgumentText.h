// ArgumentText.h - sfxpack's command-line arguments as UTF-8 text, the form
// of every value and path inside sfxpack. The build host hands them over in
// UTF-8 already. Windows hands a program's main() its ANSI code page, which
// turns every character beyond it into '?', so the Windows build reads the
// wide command line instead: any text and any file name arrives whole,
// whatever the machine's code page, and the same arguments give the same
// installer as on the build host.
#pragma once

#include <string>
#include <vector>

// The arguments after the program's name (platform part:
// ArgumentText_posix.cpp, ArgumentText_win.cpp). On Windows they are split
// from GetCommandLineW() as CommandLineToArgvW splits them.
std::vector<std::string> CommandLineArguments(int argc, char **argv);
