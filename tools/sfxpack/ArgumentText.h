// ArgumentText.h - a command-line argument as UTF-8 text, for the values that
// sfxpack stores as Unicode (--version-info). The build host hands arguments
// over in UTF-8; Windows in its ANSI code page, so the Windows build of
// sfxpack takes the characters that code page holds.
#pragma once

#include <string>

// Platform part: ArgumentText_posix.cpp, ArgumentText_win.cpp.
std::string ArgumentAsUtf8(const std::string &argument);
