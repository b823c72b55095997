// ToolPaths.h - where sfxpack finds the files that are built beside it: the
// stub, the engine library it packs, and the native engine library that
// --test and --extract load.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The folder that holds the running sfxpack (platform part:
// ToolPaths_posix.cpp, ToolPaths_win.cpp). Empty when the system cannot say.
std::filesystem::path ToolFolder();

// The engine library for --test and --extract on this platform, beside sfxpack.
std::filesystem::path DefaultEngineLibrary();

constexpr const char *kDefaultStubName = "SelfExtract.exe";
constexpr const char *kDefaultLibraryName = "Dunzip32.dll";

// `given` when the option was given, else the file `name` beside sfxpack.
// Throws EPackerError naming the file looked for and `option` when there is
// none.
std::filesystem::path InputBesideTool(const std::optional<std::string> &given, const char *name,
                                      const char *option);
