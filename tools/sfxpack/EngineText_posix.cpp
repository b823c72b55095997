#include "EngineText.h"

std::string PathForEngine(const std::filesystem::path &path) { return path.string(); }

std::string EngineTextAsUtf8(const std::string &text) { return text; }
