// LaunchOptions_win.cpp - the [Options] keys read through the profile
// functions.
#include "LaunchOptions.h"

#include "ConfigFormat.h"
#include "Utils.h"

#include <windows.h>

namespace {

bool OptionOn(const std::string &configPath, const char *key) {
  // Four bytes hold "1" and show that nothing longer followed it.
  char value[4] = {};
  GetPrivateProfileStringA(cfg::kOptionsSection, key, "", value, sizeof value, configPath.c_str());
  return value[0] == '1' && value[1] == '\0';
}

} // namespace

TRunOptions ReadRunOptions(const std::string &configPath) {
  TRunOptions options;
  if (!FileExists(configPath))
    return options;
  options.PassExitCode = OptionOn(configPath, cfg::kPassExitCodeKey);
  options.PassArgs = OptionOn(configPath, cfg::kPassArgsKey);
  options.WaitAll = OptionOn(configPath, cfg::kWaitAllKey);
  options.PerUser = OptionOn(configPath, cfg::kPerUserKey);
  return options;
}
