// statuslog - installs StatusLogHook for every thread of the desktop, so that
// a stub started afterwards logs each status text it sets (see
// StatusLogHook.cpp for where), and removes it again when told.
//
//   statuslog HOOK_LIBRARY NAME
//
// Sets the event NAME.ready once the hook is in place, then waits until the
// event NAME.quit is set (tests/win/probe's --await and --signal do both).
// Exit code 0, or 1 when the hook cannot be installed.
#include <windows.h>

#include <shellapi.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 3)
    return 2;
  HMODULE library = LoadLibraryW(argv[1]);
  auto proc = library ? reinterpret_cast<HOOKPROC>(
                            reinterpret_cast<void *>(GetProcAddress(library, "StatusLogProc")))
                      : nullptr;
  HHOOK hook = proc ? SetWindowsHookExW(WH_CALLWNDPROCRET, proc, library, 0) : nullptr;
  if (!hook)
    return 1;
  const std::wstring name = argv[2];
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
  CloseHandle(quit);
  CloseHandle(ready);
  return 0;
}
