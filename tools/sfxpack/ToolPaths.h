// ToolPaths.h - where sfxpack finds the files that it uses without being
// told: the stub and the engine library it packs, and the native engine
// library that --test and --extract load. They lie beside sfxpack in a build
// tree, or in an installation that holds both architectures' stubs and
// libraries relative to sfxpack's own folder, so that a copy of it unpacked
// anywhere finds them as the installed one does:
//   TARGET/ beside sfxpack                 (the Windows zip: x64\ and x86\)
//   ../lib/selfextract/TARGET/ from it     (the Debian package: /usr/bin/sfxpack,
//                                           /usr/lib/selfextract/x64/, ...)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The folder that holds the running sfxpack (platform part:
// ToolPaths_posix.cpp, ToolPaths_win.cpp). Empty when the system cannot say.
std::filesystem::path ToolFolder();

// The engine library for --test and --extract on this platform: beside
// sfxpack, else where an installation keeps it (platform part).
std::filesystem::path DefaultEngineLibrary();

constexpr const char *kDefaultStubName = "SelfExtract.exe";
constexpr const char *kDefaultLibraryName = "Dunzip32.dll";

// The architectures whose stub and library an installation holds, as
// --target names them; the first is the default.
constexpr const char *kTargets[] = {"x64", "x86"};
bool IsTarget(const std::string &target);

// The folder of the installation's own files (the native engine library)
// and the folders where it keeps `target`'s stub and library, in the order
// they are searched, relative to `toolFolder`.
std::filesystem::path InstallationFolder(const std::filesystem::path &toolFolder);
std::vector<std::filesystem::path> TargetFolders(const std::filesystem::path &toolFolder,
                                                 const std::string &target);

// The first of `candidates` that is a file, else the first.
std::filesystem::path FirstFile(const std::vector<std::filesystem::path> &candidates);

// A default input of the pack command: `given` when its option was given;
// else the file `name` of the installation for `target` (x64 when none was
// given); else, without --target, the file beside sfxpack as in a build tree.
// Throws EPackerError naming where it looked and `option` when there is none.
std::filesystem::path PackInput(const std::optional<std::string> &given,
                                const std::optional<std::string> &target, const char *name,
                                const char *option);
