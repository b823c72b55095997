// statuslog - installs StatusLogHook for every thread of the desktop, so that
// a stub started afterwards logs each status text it sets (see
// StatusLogHook.cpp for where), and removes it again when told.
//
//   statuslog HOOK_LIBRARY NAME [--pause-at POINT]
//
// Sets the event NAME.ready once the hook is in place, then waits until the
// event NAME.quit is set (tests/win/probe's --await and --signal do both).
// --pause-at makes the hook stop the stub at POINT (StatusLogHook.cpp), with
// the events NAME.paused and NAME.resume. Exit code 0, or 1 when the hook
// cannot be installed.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string Utf8(const std::wstring &text) {
  std::string out(text.size() * 3 + 1, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(),
                                    int(out.size()), nullptr, nullptr);
  out.resize(size_t(n > 0 ? n : 0));
  return out;
}

// Where the hook finds its pause point: beside the library; removed when
// there is none, so that an earlier test's point does not stay.
bool WritePausePoint(const std::wstring &library, const std::wstring &point,
                     const std::wstring &name) {
  const std::wstring path = library + L".pause";
  if (point.empty())
    return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
  const std::string text = Utf8(point) + "\n" + Utf8(name);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || (argc != 3 && !(argc == 5 && std::wstring(argv[3]) == L"--pause-at")))
    return 2;
  const std::wstring library = argv[1], name = argv[2];
  if (!WritePausePoint(library, argc == 5 ? argv[4] : L"", name))
    return 1;
  HMODULE module = LoadLibraryW(library.c_str());
  auto proc = module ? reinterpret_cast<HOOKPROC>(
                           reinterpret_cast<void *>(GetProcAddress(module, "StatusLogProc")))
                     : nullptr;
  HHOOK hook = proc ? SetWindowsHookExW(WH_CALLWNDPROCRET, proc, module, 0) : nullptr;
  if (!hook)
    return 1;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + L".ready").c_str());
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, (name + L".quit").c_str());
  SetEvent(ready);
  // Messages are pumped while waiting, as a thread that owns a hook should.
  while (MsgWaitForMultipleObjects(1, &quit, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&msg);
  }
  UnhookWindowsHookEx(hook);
  WritePausePoint(library, L"", name);
  CloseHandle(quit);
  CloseHandle(ready);
  return 0;
}
