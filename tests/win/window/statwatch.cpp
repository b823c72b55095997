// statwatch - follows the progress window of a running stub from inside the
// same wine prefix: every change of the status line's text and of the bar's
// position, one JSON object a line, until the window is gone.
//
//   statwatch [--timeout MS] [--freeze TEXT]... [--thaw PATH] [--freeze-ms MS] [--ask PATH]
//
// The first line, {"ready": true}, says that it looks for the window: a test
// starts the stub after it. Once the window shows: {"screen": [cx, cy]}.
// --freeze (any number of them) suspends the window's thread the first time
// the status line shows TEXT: once the text is seen, a message is sent to
// the window, and the thread is suspended as soon as it has answered it (it
// looks at its messages right after it sets a status, and puts what it
// painted on the screen there). Then it prints {"frozen": TEXT} and keeps the
// thread suspended until the file --thaw names exists (it removes the file
// and resumes the thread), or --freeze-ms (default 120000) has passed. The
// screen keeps what the window last put on it, so a test can take its
// picture of a state that lasts only an instant, or act on it (the window's
// messages wait in its queue). {"missed": TEXT} when the window was gone or
// had moved on by the time its thread stopped.
//
// A state that the window leaves without looking at its messages again (it
// shows "Done!", looks at its messages once and closes) is caught another
// way. Once the file --ask names exists (the test creates it while the run is
// held, its launched program waiting), the status line is asked for its text
// (WM_GETTEXT), and {"asked": true} printed once the question waits in the
// window's queue; the test lets the run go on after that. The answer comes
// from the window's next look at its messages, and the moment it is in, the
// window's thread is stopped when the text is one to freeze. It is stopped
// then before it has put its last painting on the screen: a picture there
// shows the bar as it is, the status line perhaps still as it was before.
//
// Exit code: 0 window seen and gone, 1 no window within --timeout (default 20000).
#include <windows.h>

#include "JsonText.h"
#include "QueuedQuestion.h"
#include "UniqueHandle.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One line at a time: the bar is followed on a thread of its own.
std::mutex emitting;

void Emit(const std::string &line) {
  std::lock_guard<std::mutex> lock(emitting);
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
  FlushFileBuffers(GetStdHandle(STD_OUTPUT_HANDLE));
}

std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(hwnd, buffer, 1024);
  return buffer;
}

struct TControls {
  HWND Status = nullptr;
  HWND Bar = nullptr;
};

BOOL CALLBACK FindControls(HWND child, LPARAM param) {
  auto *controls = reinterpret_cast<TControls *>(param);
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  // The status line is the one static without the panel's sunken edge.
  if (_wcsicmp(cls, L"Static") == 0 && !(GetWindowLongW(child, GWL_STYLE) & SS_SUNKEN) &&
      GetParent(child) == GetAncestor(child, GA_ROOT))
    controls->Status = child;
  else if (_wcsicmp(cls, PROGRESS_CLASSW) == 0)
    controls->Bar = child;
  return TRUE;
}

// Suspends `thread` and returns once it has stopped (SuspendThread only asks).
bool Stop(HANDLE thread) {
  if (SuspendThread(thread) == DWORD(-1))
    return false;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  GetThreadContext(thread, &context);
  return true;
}

enum class THeld { Stopped, Missed, Failed };

// Stops the window's thread while the status line shows `text`. The text is
// seen once the thread has set it (a static control paints it at once); the
// thread then looks at its messages before it goes on, and only there puts
// what it painted on the screen. So a message is sent to the window and the
// thread is stopped once it has answered it.
THeld HoldAt(HWND window, HWND status, HANDLE thread, const std::wstring &text) {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &answer))
    return THeld::Missed;
  if (!Stop(thread))
    return THeld::Failed;
  if (!IsWindow(window) || TextOf(status) != text) {
    ResumeThread(thread);
    return THeld::Missed;
  }
  return THeld::Stopped;
}

bool FileExists(const std::wstring &path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  DWORD timeout = 20000, freezeMs = 120000;
  std::vector<std::wstring> freezeTexts;
  std::wstring thaw, ask;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::wcscmp(argv[i], L"--timeout"))
      timeout = DWORD(_wtoi(argv[i + 1]));
    else if (!std::wcscmp(argv[i], L"--freeze"))
      freezeTexts.push_back(argv[i + 1]);
    else if (!std::wcscmp(argv[i], L"--freeze-ms"))
      freezeMs = DWORD(_wtoi(argv[i + 1]));
    else if (!std::wcscmp(argv[i], L"--thaw"))
      thaw = argv[i + 1];
    else if (!std::wcscmp(argv[i], L"--ask"))
      ask = argv[i + 1];
  }
  Emit("{\"ready\": true}");

  // The window exists a moment before its controls do.
  HWND window = nullptr;
  TControls controls;
  for (DWORD start = GetTickCount(); !controls.Status || !controls.Bar; Sleep(2)) {
    window = FindWindowW(L"TSelfExtract", L"SelfExtract");
    controls = TControls();
    if (window)
      EnumChildWindows(window, FindControls, LPARAM(&controls));
    if (GetTickCount() - start > timeout)
      return 1;
  }
  // The screen as the stub sees it, for the tests' check of the centring.
  Emit("{\"screen\": [" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + ", " +
       std::to_string(GetSystemMetrics(SM_CYSCREEN)) + "]}");
  DWORD start = GetTickCount();
  std::wstring lastText = L"\x1";
  DWORD lastLookedForAsk = 0;
  auto emitText = [&](const std::wstring &text) {
    lastText = text;
    Emit("{\"t\": " + std::to_string(GetTickCount() - start) + ", \"text\": " + JsonString(text) +
         "}");
  };
  // The thread is stopped: say so, and let it go once the test says so.
  auto holdUntilThawed = [&](HANDLE thread, const std::wstring &text) {
    Emit("{\"frozen\": " + JsonString(text) + "}");
    for (DWORD since = GetTickCount(); GetTickCount() - since < freezeMs; Sleep(10))
      if (!thaw.empty() && FileExists(thaw))
        break;
    DeleteFileW(thaw.c_str());
    ResumeThread(thread);
  };
  auto askAcrossTheHold = [&] {
    TThreadHandle thread(OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE,
                                    GetWindowThreadProcessId(window, nullptr)));
    bool stopped = false;
    // The window's thread goes on right after its answer, and may close the
    // window at once: it is stopped here, on the asking thread, before
    // anything else is done with the answer.
    TQueuedQuestion question(controls.Status, freezeMs, [&](bool answered, const std::wstring &t) {
      if (answered && thread.get() &&
          std::find(freezeTexts.begin(), freezeTexts.end(), t) != freezeTexts.end())
        stopped = Stop(thread.get());
    });
    question.WaitQueued();
    Emit("{\"asked\": true}");
    std::wstring text;
    if (!question.Wait(text))
      return;
    if (text != lastText)
      emitText(text);
    if (!stopped)
      return;
    freezeTexts.erase(std::find(freezeTexts.begin(), freezeTexts.end(), text));
    if (IsWindow(window)) {
      holdUntilThawed(thread.get(), text);
    } else {
      ResumeThread(thread.get());
      Emit("{\"missed\": " + JsonString(text) + "}");
    }
  };
  // The bar answers only when the window's thread takes messages; it is asked
  // on a thread of its own, so that the status line's poll never waits.
  std::atomic<bool> watching{true};
  std::thread bar([&] {
    long long lastPos = -1;
    while (watching) {
      DWORD_PTR pos = 0;
      if (SendMessageTimeoutW(controls.Bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5, &pos) &&
          (long long)pos != lastPos) {
        lastPos = (long long)pos;
        Emit("{\"t\": " + std::to_string(GetTickCount() - start) +
             ", \"pos\": " + std::to_string(lastPos) + "}");
      }
      Sleep(30);
    }
  });
  while (IsWindow(window)) {
    std::wstring text = TextOf(controls.Status);
    if (!IsWindow(window))
      break;
    if (text != lastText) {
      emitText(text);
      auto freeze = std::find(freezeTexts.begin(), freezeTexts.end(), text);
      if (freeze != freezeTexts.end()) {
        freezeTexts.erase(freeze);
        TThreadHandle thread(OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE,
                                        GetWindowThreadProcessId(window, nullptr)));
        THeld held =
            thread.get() ? HoldAt(window, controls.Status, thread.get(), text) : THeld::Failed;
        if (held == THeld::Stopped)
          holdUntilThawed(thread.get(), text);
        else if (held == THeld::Missed)
          Emit("{\"missed\": " + JsonString(text) + "}");
      }
    }
    if (!ask.empty() && GetTickCount() - lastLookedForAsk >= 10) {
      lastLookedForAsk = GetTickCount();
      if (FileExists(ask)) {
        ask.clear();
        askAcrossTheHold();
      }
    }
  }
  watching = false;
  bar.join();
  return 0;
}
