// Placeholder until the engine component lands.
#include "EngineCommands.h"

#include <cstdio>

int RunTestCommand(const std::string &, const std::string &) {
  std::fprintf(stderr, "sfxpack: --test is not available yet\n");
  return 2;
}

int RunExtractCommand(const std::string &, const std::string &, const std::string &) {
  std::fprintf(stderr, "sfxpack: --extract is not available yet\n");
  return 2;
}
