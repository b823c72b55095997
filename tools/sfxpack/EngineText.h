// EngineText.h - the texts that sfxpack --test and --extract exchange with
// the engine library: its interface takes and gives the caller's text,
// which is UTF-8 on the build host and the ANSI code page on Windows
// (DunzipApi.h), while sfxpack's own texts are UTF-8 everywhere (platform
// part: EngineText_posix.cpp, EngineText_win.cpp).
#pragma once

#include <filesystem>
#include <string>

// `path` as the engine library and the system's loader take it. On Windows
// a name that the ANSI code page cannot hold goes by its short (8.3) form;
// throws EPackerError when it has none.
std::string PathForEngine(const std::filesystem::path &path);

// A text that the engine reported (a member's name in a fault), in UTF-8.
std::string EngineTextAsUtf8(const std::string &text);
