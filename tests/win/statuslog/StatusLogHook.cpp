// StatusLogHook.cpp - the hook that statuslog installs for every thread of
// the desktop. It runs inside the stub's process, after each message that a
// window there has handled: when the text of a static control of the
// progress window has been set, it appends the control's new text (UTF-8, one
// line) to "<this library's path>.log". So the log holds every status text in
// the order the stub set them, also one that the next replaces at once.
//
// With a pause point (statuslog --pause-at), the hook also stops the stub's
// thread there, once: it sets the event NAME.paused and waits until the event
// NAME.resume is set, so that a test can act on the disk while the stub stands
// at a known step of its run. The point is a status text's beginning, or
// "bar:100" for the progress bar reaching 100, the last progress report of an
// extraction (every member is complete by then).
#include <windows.h>

#include <commctrl.h>

#include <string>

namespace {

HINSTANCE Self;
bool PauseRead = false;
bool Paused = false;
std::wstring PauseAt, PauseName;

std::wstring BesideSelf(const wchar_t *suffix) {
  wchar_t path[MAX_PATH + 16] = {};
  DWORD n = GetModuleFileNameW(Self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return std::wstring();
  return std::wstring(path) + suffix;
}

HWND ProgressWindowOf(HWND hwnd) {
  HWND root = GetAncestor(hwnd, GA_ROOT);
  wchar_t cls[64] = {};
  if (!root || root == hwnd || !GetClassNameW(root, cls, 64) || lstrcmpW(cls, L"TSelfExtract"))
    return nullptr;
  return root;
}

bool IsStatusLine(HWND hwnd) {
  wchar_t cls[64] = {};
  return ProgressWindowOf(hwnd) && GetClassNameW(hwnd, cls, 64) && !lstrcmpiW(cls, L"Static") &&
         !(GetWindowLongW(hwnd, GWL_STYLE) & SS_SUNKEN);
}

std::wstring TextOf(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(size_t(length) + 1, L'\0');
  text.resize(size_t(GetWindowTextW(hwnd, text.data(), length + 1)));
  return text;
}

void Append(const std::wstring &text) {
  const std::wstring path = BesideSelf(L".log");
  std::string line(text.size() * 3 + 1, '\0');
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), line.data(),
                                       int(line.size()), nullptr, nullptr);
  line.resize(size_t(size > 0 ? size : 0));
  line += '\n';
  HANDLE log = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  WriteFile(log, line.data(), DWORD(line.size()), &written, nullptr);
  CloseHandle(log);
}

// "<point>\n<event name>" in UTF-8 beside the library, written by statuslog.
void ReadPausePoint() {
  PauseRead = true;
  HANDLE file = CreateFileW(BesideSelf(L".pause").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  char buffer[2048] = {};
  DWORD got = 0;
  ReadFile(file, buffer, sizeof buffer - 1, &got, nullptr);
  CloseHandle(file);
  wchar_t wide[2048] = {};
  MultiByteToWideChar(CP_UTF8, 0, buffer, int(got), wide, 2047);
  const std::wstring text = wide;
  const size_t newline = text.find(L'\n');
  if (newline == std::wstring::npos)
    return;
  PauseAt = text.substr(0, newline);
  PauseName = text.substr(newline + 1);
}

void PauseIf(bool reached) {
  if (!PauseRead)
    ReadPausePoint();
  if (!reached || Paused || PauseName.empty())
    return;
  Paused = true;
  HANDLE paused = CreateEventW(nullptr, TRUE, FALSE, (PauseName + L".paused").c_str());
  HANDLE resume = CreateEventW(nullptr, TRUE, FALSE, (PauseName + L".resume").c_str());
  if (paused && resume && SetEvent(paused))
    WaitForSingleObject(resume, INFINITE);
  if (resume)
    CloseHandle(resume);
  if (paused)
    CloseHandle(paused);
}

} // namespace

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH)
    Self = self;
  return TRUE;
}

extern "C" __declspec(dllexport) LRESULT CALLBACK
    StatusLogProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    const auto *message = reinterpret_cast<const CWPRETSTRUCT *>(lParam);
    if (message->message == WM_SETTEXT && IsStatusLine(message->hwnd)) {
      const std::wstring text = TextOf(message->hwnd);
      Append(text);
      PauseIf(!PauseAt.empty() && PauseAt != L"bar:100" && text.rfind(PauseAt, 0) == 0);
    } else if (message->message == PBM_SETPOS && message->wParam == 100 &&
               ProgressWindowOf(message->hwnd)) {
      PauseIf(PauseAt == L"bar:100");
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
