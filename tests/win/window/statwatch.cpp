// statwatch - follows the progress window of a running stub from inside the
// same wine prefix: every change of the status line's text and of the bar's
// position, one JSON object a line, until the window is gone.
//
//   statwatch [--timeout MS] [--freeze TEXT]... [--freeze-ms MS] [--freeze-delay MS]
//
// --freeze (any number of them) suspends the window's thread for --freeze-ms
// (default 3000) the first time the status line shows TEXT, --freeze-delay
// (default 40) after it, so that the window has painted the text; it prints
// {"frozen": TEXT} meanwhile; the screen
// keeps what the window last painted, so a test can take its picture of a
// state that lasts only an instant. The first line is {"screen": [cx, cy]}. Exit code: 0 window seen and gone, 1 no
// window within --timeout (default 20000).
#include <windows.h>

#include "JsonText.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <algorithm>
#include <string>
#include <vector>

namespace {

void Emit(const std::string &line) {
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

class TThreadHandle {
public:
  explicit TThreadHandle(HANDLE handle) : handle_(handle) {}
  TThreadHandle(const TThreadHandle &) = delete;
  TThreadHandle &operator=(const TThreadHandle &) = delete;
  ~TThreadHandle() {
    if (handle_)
      CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

private:
  HANDLE handle_;
};

} // namespace

int wmain(int argc, wchar_t **argv) {
  DWORD timeout = 20000, freezeMs = 3000, freezeDelay = 40;
  std::vector<std::wstring> freezeTexts;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::wcscmp(argv[i], L"--timeout"))
      timeout = DWORD(_wtoi(argv[i + 1]));
    else if (!std::wcscmp(argv[i], L"--freeze"))
      freezeTexts.push_back(argv[i + 1]);
    else if (!std::wcscmp(argv[i], L"--freeze-ms"))
      freezeMs = DWORD(_wtoi(argv[i + 1]));
    else if (!std::wcscmp(argv[i], L"--freeze-delay"))
      freezeDelay = DWORD(_wtoi(argv[i + 1]));
  }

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
  long long lastPos = -1;
  DWORD lastAsked = 0;
  while (IsWindow(window)) {
    std::wstring text = TextOf(controls.Status);
    if (!IsWindow(window))
      break;
    if (text != lastText) {
      lastText = text;
      Emit("{\"t\": " + std::to_string(GetTickCount() - start) + ", \"text\": " + JsonString(text) + "}");
      auto freeze = std::find(freezeTexts.begin(), freezeTexts.end(), text);
      if (freeze != freezeTexts.end()) {
        freezeTexts.erase(freeze);
        Sleep(freezeDelay);
        TThreadHandle thread(
            OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetWindowThreadProcessId(window, nullptr)));
        if (thread.get() && SuspendThread(thread.get()) != DWORD(-1)) {
          Emit("{\"frozen\": " + JsonString(text) + "}");
          Sleep(freezeMs);
          ResumeThread(thread.get());
        }
      }
    }
    // The bar answers only when the window's thread takes messages. Asked
    // now and then with a short time-out, so that the text poll stays tight.
    if (GetTickCount() - lastAsked >= 30) {
      lastAsked = GetTickCount();
      DWORD_PTR pos = 0;
      if (SendMessageTimeoutW(controls.Bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5, &pos) &&
          (long long)pos != lastPos) {
        lastPos = (long long)pos;
        Emit("{\"t\": " + std::to_string(GetTickCount() - start) +
             ", \"pos\": " + std::to_string(lastPos) + "}");
      }
    }
  }
  return 0;
}
