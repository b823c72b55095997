// EngineCommands.h - sfxpack's commands that drive the unzip engine through
// the component TUnzipFile: checking and extracting the archive that an
// installer (or a plain .zip) carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Exit codes: 0 success, 1 archive fault, 2 usage or I/O problem outside the archive.
// `library` is the engine library to load (the native one beside sfxpack by default).
int RunTestCommand(const std::filesystem::path &file, const std::filesystem::path &library);
int RunExtractCommand(const std::filesystem::path &file, const std::filesystem::path &destination,
                      const std::filesystem::path &library);

// What an engine result code means, in a few words ("a member is encrypted").
std::string EngineResultText(int32_t code);
