// ScriptedDunzip.cpp - the stand-in engine library (see ScriptedDunzip.h).
#include "ScriptedDunzip.h"

#include <cstring>

#ifdef _WIN32
// Stands in for the engine by answering calls from a script and recording what it was asked. A
// test fills the shared state through scripted_state, lets the code under test call dunzip, then
// reads the record from the same state. Each well-formed request is recorded first, then either
// fails as scripted or is answered from the member list and the reports. The state is a plain
// global without locking, so calls must not overlap, and scripted_reset belongs between tests.
#define SCRIPTED_EXPORT __declspec(dllexport)
#else
#define SCRIPTED_EXPORT __attribute__((visibility("default")))
#endif

namespace {

ScriptedState state;
int callsOfAction[16];
// Only its address matters, as a non-null session that can be recognized when it comes back.
int sessionToken;    // the session handed out points here
int32_t cursor = -1; // the member the next NEXT_ITEM gives; -1 before a COUNT

// The length is that of the whole text, even where the copy is cut to fit; null and empty text
// stay distinguishable through isNull.
void Record(ScriptedText &out, const char *text) {
  out.isNull = text == nullptr;
  out.length = text ? static_cast<int32_t>(std::strlen(text)) : 0;
  out.text[0] = '\0';
  if (text) {
    std::strncpy(out.text, text, kScriptedTextMax - 1);
    out.text[kScriptedTextMax - 1] = '\0';
  }
}

// Sends the scripted reports in order. An answer of -1 stops at once, leaves the later reports
// unsent and replaces the scripted result.
int32_t Extract(DunzipRequest &request) {
  for (int i = 0; i < state.reportCount && i < kScriptedMaxReports; ++i) {
    ScriptedReport &report = state.reports[i];
    DunzipStatusFn report_fn = report.minor ? request.minorStatus : request.majorStatus;
    if (!report_fn)
      continue;
    report.answer =
        report_fn(request.statusContext, report.nullItem ? nullptr : report.item, report.percent);
    report.delivered = 1;
    if (report.answer == -1)
      return DUNZIP_ERR_CANCELLED;
  }
  return state.extractResult;
}

} // namespace

extern "C" SCRIPTED_EXPORT ScriptedState *scripted_state() { return &state; }

extern "C" SCRIPTED_EXPORT int32_t DUNZIP_CALL dunzip(DunzipRequest *request) {
  if (!request || request->structSize != sizeof(DunzipRequest))
    return DUNZIP_ERR_ARGUMENTS;
  const int32_t action = request->action;
  if (state.requestCount < kScriptedMaxRequests) {
    ScriptedRequest &r = state.requests[state.requestCount];
    r.action = action;
    Record(r.zipFile, request->zipFile);
    Record(r.fileSpec, request->fileSpec);
    Record(r.destination, request->destination);
    r.options = request->options;
    r.subOptions = request->subOptions;
    r.hadSession = request->session != nullptr;
  }
  // Counts on when the record is full, so a test can see that calls were left out.
  ++state.requestCount;

  if (action == DUNZIP_ACTION_END_SESSION) {
    if (request->session == &sessionToken)
      ++state.sessionsEnded;
    request->session = nullptr;
    return DUNZIP_OK;
  }
  // Calls are numbered from 1 for each action; a failOnCall of 0 fails them all.
  const int call = action >= 0 && action < 16 ? ++callsOfAction[action] : 0;
  if (action == state.failAction && (state.failOnCall == 0 || state.failOnCall == call)) {
    // A member whose information cannot be read is passed over.
    if (action == DUNZIP_ACTION_NEXT_ITEM && cursor >= 0)
      ++cursor;
    return state.failCode ? state.failCode : DUNZIP_ERR_FORMAT;
  }

  switch (action) {
  case DUNZIP_ACTION_COUNT:
    if (!request->session) {
      request->session = &sessionToken;
      ++state.sessionsOpened;
    }
    cursor = 0;
    request->returnCount = state.memberCount;
    return DUNZIP_OK;
  case DUNZIP_ACTION_NEXT_ITEM: {
    if (cursor < 0 || cursor >= state.memberCount || cursor >= kScriptedMaxMembers)
      return DUNZIP_ERR_NO_MORE_ITEMS;
    const char *name = state.members[cursor++];
    std::memset(request->itemInfo, 0, DUNZIP_ITEM_INFO_SIZE);
    char *out = reinterpret_cast<char *>(request->itemInfo) + DUNZIP_ITEM_NAME_OFFSET;
    const size_t room = DUNZIP_ITEM_INFO_SIZE - DUNZIP_ITEM_NAME_OFFSET;
    // Fills the field to its last byte without a terminator, to test a reader's own limit; the
    // other branch keeps a final zero.
    if (state.nameFillsItemInfo)
      std::memset(out, name[0], room);
    else
      std::strncpy(out, name, room - 1);
    return DUNZIP_OK;
  }
  case DUNZIP_ACTION_EXTRACT:
    return Extract(*request);
  default:
    return DUNZIP_ERR_ARGUMENTS;
  }
}

// Resets the script and the record between tests.
extern "C" SCRIPTED_EXPORT void scripted_reset() {
  std::memset(&state, 0, sizeof state);
  std::memset(callsOfAction, 0, sizeof callsOfAction);
  cursor = -1;
}
