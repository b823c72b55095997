// ScriptedLibrary.h - the tests' handle on the stand-in engine library: its
// path, and its script and record. Holding the library open for the whole
// test keeps the record alive while components load and release it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DynLib.h"
#include "ScriptedDunzip.h"

// The build gives the paths as Unix paths ("Z:" in front for wine, where Z:
// is the Unix root); the platform's separators are put in here.
inline std::string NativeTestPath(const char *path) {
  return std::filesystem::path(path).make_preferred().string();
}

inline std::string ScriptedLibraryPath() { return NativeTestPath(SFX_SCRIPTED_LIBRARY); }
inline std::string NoEntryLibraryPath() { return NativeTestPath(SFX_NO_ENTRY_LIBRARY); }
inline std::string MissingLibraryPath() {
  return NativeTestPath(SFX_SCRIPTED_LIBRARY) + ".missing";
}

class TScriptedLibrary {
public:
  TScriptedLibrary() {
    std::string why;
    library_ = TDynLib::Open(ScriptedLibraryPath(), why);
    if (!library_.IsLoaded())
      throw std::runtime_error("cannot load the scripted library: " + why);
    state_ = reinterpret_cast<ScriptedStateFn>(library_.Entry("scripted_state"))();
    reinterpret_cast<void (*)()>(library_.Entry("scripted_reset"))();
  }
  ScriptedState &State() { return *state_; }

  void SetMembers(const std::vector<std::string> &names) {
    state_->memberCount = static_cast<int32_t>(names.size());
    for (size_t i = 0; i < names.size() && i < kScriptedMaxMembers; ++i) {
      names[i].copy(state_->members[i], sizeof state_->members[i] - 1);
      state_->members[i][std::min(names[i].size(), sizeof state_->members[i] - 1)] = '\0';
    }
  }
  void AddReport(bool minor, const char *item, int32_t percent) {
    ScriptedReport &report = state_->reports[state_->reportCount++];
    report.minor = minor;
    report.nullItem = item == nullptr;
    if (item)
      std::snprintf(report.item, sizeof report.item, "%s", item);
    report.percent = percent;
  }

  // The actions received, END_SESSION included, in order.
  std::vector<int> Actions() const {
    std::vector<int> actions;
    for (int i = 0; i < state_->requestCount && i < kScriptedMaxRequests; ++i)
      actions.push_back(state_->requests[i].action);
    return actions;
  }
  // The last request of `action`, or nullptr.
  const ScriptedRequest *Last(int action) const {
    for (int i = std::min(state_->requestCount, kScriptedMaxRequests) - 1; i >= 0; --i)
      if (state_->requests[i].action == action)
        return &state_->requests[i];
    return nullptr;
  }

private:
  TDynLib library_;
  ScriptedState *state_ = nullptr;
};
