// ScriptedDunzip.h - a stand-in engine library for the tests: its `dunzip`
// entry follows a script (members, a failing action, status reports) and
// records every request it receives. The test reaches the script and the
// record through the library's second entry, `scripted_state`.
// Plain data only: the library and the test program each have their own C++
// run-time on Windows.
#pragma once

#include <cstdint>

#include "DunzipApi.h"

constexpr int kScriptedTextMax = 16384;
constexpr int kScriptedMaxMembers = 40;
constexpr int kScriptedMaxReports = 8;
constexpr int kScriptedMaxRequests = 48;

struct ScriptedText {
  int32_t isNull;              // the pointer was NULL
  int32_t length;              // strlen of the whole text
  char text[kScriptedTextMax]; // its beginning, NUL-terminated
};

struct ScriptedRequest {
  int32_t action;
  ScriptedText zipFile;
  ScriptedText fileSpec;
  ScriptedText destination;
  uint16_t options;
  uint8_t subOptions;
  int32_t hadSession; // a session was handed in
};

struct ScriptedReport {
  int32_t minor;    // 0: a major report, 1: a minor one
  int32_t nullItem; // hand NULL instead of `item`
  char item[64];
  int32_t percent;
  int32_t answer;    // out: what the component answered
  int32_t delivered; // out: the report was made
};

struct ScriptedState {
  // --- the script, set by the test ---
  int32_t memberCount;
  char members[kScriptedMaxMembers][300];
  int32_t nameFillsItemInfo; // write the name over the whole rest of itemInfo, without a NUL
  int32_t failAction;        // this action fails ...
  int32_t failOnCall;        // ... on its n-th call (1-based), or on every call when 0
  int32_t failCode;          // with this code (default DUNZIP_ERR_FORMAT when 0)
  int32_t extractResult;     // what EXTRACT returns when it does not fail otherwise
  int32_t reportCount;       // EXTRACT makes these reports, in order, and stops at a -1
  ScriptedReport reports[kScriptedMaxReports];
  // --- the record, written by the library ---
  int32_t requestCount; // requests received (also beyond kScriptedMaxRequests)
  ScriptedRequest requests[kScriptedMaxRequests];
  int32_t sessionsOpened; // COUNT opens a session when none is handed in
  int32_t sessionsEnded;  // END_SESSION with a session
};

extern "C" typedef ScriptedState *(*ScriptedStateFn)();
