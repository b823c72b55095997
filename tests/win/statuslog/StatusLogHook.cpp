// StatusLogHook.cpp - the hook that statuslog installs for every thread of
// the desktop. It runs inside the stub's process, after each message that a
// window there has handled: when the text of a static control of the
// progress window has been set, it appends the control's new text (UTF-8, one
// line) to "<this library's path>.log". So the log holds every status text in
// the order the stub set them, also one that the next replaces at once.
#include <windows.h>

#include <string>

namespace {

HINSTANCE Self;

bool IsProgressWindowStatic(HWND hwnd) {
  HWND root = GetAncestor(hwnd, GA_ROOT);
  wchar_t cls[64] = {};
  if (!root || root == hwnd || !GetClassNameW(root, cls, 64) || lstrcmpW(cls, L"TSelfExtract"))
    return false;
  return GetClassNameW(hwnd, cls, 64) && !lstrcmpiW(cls, L"Static") &&
         !(GetWindowLongW(hwnd, GWL_STYLE) & SS_SUNKEN);
}

void Append(HWND hwnd) {
  wchar_t path[MAX_PATH + 8] = {};
  DWORD n = GetModuleFileNameW(Self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return;
  lstrcatW(path, L".log");
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(size_t(length) + 1, L'\0');
  text.resize(size_t(GetWindowTextW(hwnd, text.data(), length + 1)));
  std::string line(text.size() * 3 + 1, '\0');
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), line.data(),
                                       int(line.size()), nullptr, nullptr);
  line.resize(size_t(size > 0 ? size : 0));
  line += '\n';
  HANDLE log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  WriteFile(log, line.data(), DWORD(line.size()), &written, nullptr);
  CloseHandle(log);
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
    if (message->message == WM_SETTEXT && IsProgressWindowStatic(message->hwnd))
      Append(message->hwnd);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
