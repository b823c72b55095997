// wininspect - looks at the windows of another program from inside the same
// wine prefix (and so the same wineserver), for the whole-run tests.
//
//   wininspect list      visible top-level windows, a JSON array
//   wininspect screen    the screen's size, {"screen": [cx, cy]}
//   wininspect cursor    the current cursor: wait, arrow, appstarting, other
//   wininspect dump  --caption C [--exe X] [--timeout MS]   the window and its children, JSON
//   wininspect text  --caption C [--exe X] --class K [--release PATH]
//                                          the text of its first child of class K
//   wininspect press --caption C [--exe X] --button TEXT    BM_CLICK on the button with that text
//   wininspect key   --caption C [--exe X] [--vk N]         brings it to front, types Return (N)
//   wininspect close --caption C [--exe X]                  SC_CLOSE, as the close box does
//   wininspect desktop   holds the desktop: prints "ready" once a window can be made, then
//                        stays until the prefix's server ends it
//
// Every command that names a window waits for it (default 10000 ms). --exe
// limits the match to windows of a process whose image has that file name.
// Texts are printed in UTF-8. Exit code: 0 done, 1 no such window or control
// (or no answer), 2 bad usage.
//
// dump sends the window no message, so it never waits for a busy program: the
// texts are those that the system keeps (captions, static controls); an edit
// control keeps its own, and its "text" is null there. text asks the control
// itself (WM_GETTEXT), which only its thread can answer, when it next looks
// at its messages; it waits for that as long as --timeout says. --release
// creates the file PATH once the question waits in that thread's queue: a
// test that holds the program still (its launched program waiting for that
// file) lets it go then, and the answer comes at the program's next look at
// its messages, however late that is.
#include <windows.h>

#include "JsonText.h"
#include "QueuedQuestion.h"
#include "UniqueHandle.h"

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string JsonRect(const RECT &r) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "[%ld, %ld, %ld, %ld]", r.left, r.top, r.right, r.bottom);
  return buffer;
}

std::string Hex(unsigned long long value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "\"0x%llx\"", value);
  return buffer;
}

// Raw bytes to stdout, so that no console code page touches the UTF-8.
void Print(const std::string &text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t buffer[256] = {};
  GetClassNameW(hwnd, buffer, 256);
  return buffer;
}

// GetWindowTextW reads another program's caption without sending it a
// message (GetWindowTextLengthW would send one, and hang on a busy program).
std::wstring CaptionOf(HWND hwnd) {
  wchar_t buffer[1024] = {};
  int n = GetWindowTextW(hwnd, buffer, 1024);
  return std::wstring(buffer, size_t(n > 0 ? n : 0));
}

// The text that the system keeps for a control, as JSON. An edit control
// keeps its text itself, and GetWindowTextW does not ask another process's
// control: null, rather than what the control was created with.
std::string KeptText(HWND hwnd) {
  if (_wcsicmp(ClassOf(hwnd).c_str(), L"Edit") == 0)
    return "null";
  return JsonString(CaptionOf(hwnd));
}

std::wstring ExeOf(DWORD pid) {
  TProcessHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.get())
    return {};
  wchar_t path[MAX_PATH * 2] = {};
  DWORD size = MAX_PATH * 2;
  if (!QueryFullProcessImageNameW(process.get(), 0, path, &size))
    return {};
  std::wstring full(path, size);
  size_t slash = full.find_last_of(L"\\/");
  return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

struct TSelector {
  std::wstring Caption;
  std::wstring Exe; // empty: any process
  DWORD TimeoutMs = 10000;
};

struct TFindState {
  const TSelector *Selector;
  HWND Found = nullptr;
};

BOOL CALLBACK MatchTopLevel(HWND hwnd, LPARAM param) {
  auto *state = reinterpret_cast<TFindState *>(param);
  if (CaptionOf(hwnd) != state->Selector->Caption)
    return TRUE;
  if (!state->Selector->Exe.empty()) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (_wcsicmp(ExeOf(pid).c_str(), state->Selector->Exe.c_str()) != 0)
      return TRUE;
  }
  state->Found = hwnd;
  return FALSE;
}

HWND WaitForWindow(const TSelector &selector) {
  DWORD start = GetTickCount();
  for (;;) {
    TFindState state{&selector};
    EnumWindows(MatchTopLevel, LPARAM(&state));
    if (state.Found)
      return state.Found;
    if (GetTickCount() - start >= selector.TimeoutMs)
      return nullptr;
    Sleep(50);
  }
}

std::string DescribeTopLevel(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  RECT window{}, client{};
  GetWindowRect(hwnd, &window);
  GetClientRect(hwnd, &client);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  std::string out = "{\"hwnd\": " + Hex(ULONG_PTR(hwnd));
  out += ", \"pid\": " + std::to_string(pid);
  out += ", \"exe\": " + JsonString(ExeOf(pid));
  out += ", \"class\": " + JsonString(ClassOf(hwnd));
  out += ", \"caption\": " + JsonString(CaptionOf(hwnd));
  out += ", \"window\": " + JsonRect(window);
  out += ", \"client\": " + JsonRect(client);
  out +=
      ", \"client_origin\": [" + std::to_string(origin.x) + ", " + std::to_string(origin.y) + "]";
  out += ", \"style\": " + Hex(ULONG(GetWindowLongW(hwnd, GWL_STYLE)));
  out += ", \"exstyle\": " + Hex(ULONG(GetWindowLongW(hwnd, GWL_EXSTYLE)));
  out += std::string(", \"visible\": ") + (IsWindowVisible(hwnd) ? "true" : "false");
  out += std::string(", \"enabled\": ") + (IsWindowEnabled(hwnd) ? "true" : "false");
  return out;
}

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM param) {
  reinterpret_cast<std::vector<HWND> *>(param)->push_back(hwnd);
  return TRUE;
}

std::vector<HWND> ChildrenOf(HWND top) {
  std::vector<HWND> children;
  EnumChildWindows(top, CollectChild, LPARAM(&children));
  return children;
}

std::string DescribeChild(HWND child) {
  HWND parent = GetParent(child);
  RECT rect{};
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT *>(&rect), 2);
  std::string out = "{\"hwnd\": " + Hex(ULONG_PTR(child));
  out += ", \"parent\": " + Hex(ULONG_PTR(parent));
  out += ", \"class\": " + JsonString(ClassOf(child));
  out += ", \"id\": " + std::to_string(GetDlgCtrlID(child));
  out += ", \"text\": " + KeptText(child);
  out += ", \"rect\": " + JsonRect(rect);
  out += ", \"style\": " + Hex(ULONG(GetWindowLongW(child, GWL_STYLE)));
  out += std::string(", \"visible\": ") + (IsWindowVisible(child) ? "true" : "false");
  return out + "}";
}

std::string DescribeTree(HWND top) {
  std::string out = DescribeTopLevel(top) + ", \"children\": [";
  bool first = true;
  for (HWND child : ChildrenOf(top)) {
    out += (first ? "" : ", ") + DescribeChild(child);
    first = false;
  }
  return out + "]}";
}

std::wstring WithoutAccelerators(const std::wstring &text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size())
      ++i;
    out += text[i];
  }
  return out;
}

HWND FindButton(HWND top, const std::wstring &text) {
  for (HWND child : ChildrenOf(top)) {
    if (_wcsicmp(ClassOf(child).c_str(), L"Button") != 0)
      continue;
    if (_wcsicmp(WithoutAccelerators(CaptionOf(child)).c_str(),
                 WithoutAccelerators(text).c_str()) == 0)
      return child;
  }
  return nullptr;
}

BOOL CALLBACK CollectVisibleTopLevel(HWND hwnd, LPARAM param) {
  if (IsWindowVisible(hwnd))
    reinterpret_cast<std::vector<HWND> *>(param)->push_back(hwnd);
  return TRUE;
}

int ListWindows() {
  std::vector<HWND> windows;
  EnumWindows(CollectVisibleTopLevel, LPARAM(&windows));
  std::string out = "[";
  for (size_t i = 0; i < windows.size(); ++i)
    out += (i ? ", " : "") + DescribeTopLevel(windows[i]) + "}";
  Print(out + "]\n");
  return 0;
}

int ReportCursor() {
  CURSORINFO info{};
  info.cbSize = sizeof info;
  if (!GetCursorInfo(&info)) {
    Print("{\"cursor\": \"unknown\"}\n");
    return 1;
  }
  const char *name = "other";
  if (!info.hCursor)
    name = "none";
  else if (info.hCursor == LoadCursorA(nullptr, IDC_WAIT))
    name = "wait";
  else if (info.hCursor == LoadCursorA(nullptr, IDC_ARROW))
    name = "arrow";
  else if (info.hCursor == LoadCursorA(nullptr, IDC_APPSTARTING))
    name = "appstarting";
  // Each process loads its own copy of a system cursor, so a cursor of
  // another program is known by the resource it was loaded from.
  ICONINFOEXW icon{};
  icon.cbSize = sizeof icon;
  if (std::string(name) == "other" && GetIconInfoExW(info.hCursor, &icon)) {
    if (icon.hbmMask)
      DeleteObject(icon.hbmMask);
    if (icon.hbmColor)
      DeleteObject(icon.hbmColor);
    if (icon.wResID == LOWORD(ULONG_PTR(IDC_WAIT)))
      name = "wait";
    else if (icon.wResID == LOWORD(ULONG_PTR(IDC_ARROW)))
      name = "arrow";
    else if (icon.wResID == LOWORD(ULONG_PTR(IDC_APPSTARTING)))
      name = "appstarting";
  }
  std::string out = std::string("{\"cursor\": \"") + name +
                    "\", \"handle\": " + Hex(ULONG_PTR(info.hCursor)) +
                    ", \"resid\": " + std::to_string(icon.wResID) +
                    ", \"showing\": " + ((info.flags & CURSOR_SHOWING) ? "true" : "false") + "}\n";
  Print(out);
  return 0;
}

// The key goes to the foreground window: it is typed once the window is in front.
int TypeKey(HWND top, WORD vk, DWORD timeoutMs) {
  SetForegroundWindow(top);
  for (DWORD start = GetTickCount(); GetForegroundWindow() != top; Sleep(10))
    if (GetTickCount() - start >= timeoutMs)
      return 1;
  INPUT keys[2] = {};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[1].ki.wVk = vk;
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  return SendInput(2, keys, sizeof(INPUT)) == 2 ? 0 : 1;
}

HWND FindChildOfClass(HWND top, const std::wstring &cls) {
  for (HWND child : ChildrenOf(top))
    if (_wcsicmp(ClassOf(child).c_str(), cls.c_str()) == 0)
      return child;
  return nullptr;
}

void CreateEmptyFile(const std::wstring &path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE)
    CloseHandle(file);
}

int PrintControlText(HWND top, const std::wstring &cls, const std::wstring &release,
                     DWORD timeoutMs) {
  HWND control = FindChildOfClass(top, cls);
  if (!control) {
    if (!release.empty())
      CreateEmptyFile(release);
    std::fputs("wininspect: no control of that class\n", stderr);
    Print("null\n");
    return 1;
  }
  const DWORD start = GetTickCount();
  TQueuedQuestion question(control, timeoutMs);
  question.WaitQueued();
  if (!release.empty())
    CreateEmptyFile(release);
  std::wstring text;
  const bool answered = question.Wait(text);
  if (!answered)
    std::fprintf(stderr, "wininspect: no answer after %lu ms (error %lu, %s; window %s)\n",
                 GetTickCount() - start, question.Error(),
                 question.WasQueued() ? "seen in the queue" : "not seen in the queue",
                 IsWindow(control) ? "still there" : "gone");
  Print((answered ? JsonString(text) : std::string("null")) + "\n");
  return answered ? 0 : 1;
}

// Wine starts the desktop's shell (explorer.exe) for the first program that makes a window
// and ends it after the last one; when it comes up later than wine waits for it (on a busy
// machine), that program can make no window at all ("The explorer process failed to
// start"), and its message box or progress window fails at random. A process that holds the desktop
// keeps the shell up, as Windows' own is, for every program that follows.
int HoldDesktop() {
  HWND window =
      CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (!window) {
    std::fputs("wininspect: no window can be made on the desktop\n", stderr);
    return 1;
  }
  DestroyWindow(window);
  Print("ready\n");
  for (;;)
    Sleep(INFINITE);
}

int Usage() {
  std::fputs(
      "usage: wininspect list | screen | cursor | desktop | dump|text|press|key|close --caption C "
      "[--exe X] [--timeout MS] [--class K] [--release PATH] [--button TEXT] [--vk N]\n",
      stderr);
  return 2;
}

} // namespace

int main() {
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2)
    return Usage();
  std::wstring command = argv[1];
  if (command == L"list")
    return ListWindows();
  if (command == L"cursor")
    return ReportCursor();
  if (command == L"desktop")
    return HoldDesktop();
  if (command == L"screen") {
    Print("{\"screen\": [" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + ", " +
          std::to_string(GetSystemMetrics(SM_CYSCREEN)) + "]}\n");
    return 0;
  }

  TSelector selector;
  std::wstring button, cls, release;
  WORD vk = VK_RETURN;
  bool haveCaption = false;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::wstring option = argv[i], value = argv[i + 1];
    if (option == L"--caption") {
      selector.Caption = value;
      haveCaption = true;
    } else if (option == L"--exe") {
      selector.Exe = value;
    } else if (option == L"--timeout") {
      selector.TimeoutMs = DWORD(wcstoul(value.c_str(), nullptr, 10));
    } else if (option == L"--button") {
      button = value;
    } else if (option == L"--class") {
      cls = value;
    } else if (option == L"--release") {
      release = value;
    } else if (option == L"--vk") {
      vk = WORD(wcstoul(value.c_str(), nullptr, 0));
    } else {
      return Usage();
    }
  }
  if (!haveCaption)
    return Usage();

  HWND top = WaitForWindow(selector);
  if (!top) {
    if (!release.empty())
      CreateEmptyFile(release);
    std::fputs("wininspect: no such window\n", stderr);
    Print("null\n");
    return 1;
  }
  if (command == L"text")
    return cls.empty() ? Usage() : PrintControlText(top, cls, release, selector.TimeoutMs);
  if (command == L"dump") {
    Print(DescribeTree(top) + "\n");
    return 0;
  }
  if (command == L"press") {
    HWND target = FindButton(top, button);
    if (!target)
      return 1;
    // A click that closes a modal box returns only once the box is gone, so
    // it is posted rather than sent.
    PostMessageW(target, BM_CLICK, 0, 0);
    return 0;
  }
  if (command == L"key")
    return TypeKey(top, vk, selector.TimeoutMs);
  if (command == L"close") {
    PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
  }
  return Usage();
}
