// statuslog - installs StatusLogHook for every thread of the desktop, so that
// a stub started afterwards logs each status text it sets (see
// StatusLogHook.cpp for where), and removes it again when told.
//
//   statuslog HOOK_LIBRARY NAME [--pause-at POINT]...
//
// Sets the event NAME.ready once the hooks are in place, then waits until the
// event NAME.quit is set (tests/win/probe's --await and --signal do both).
// Each --pause-at makes the hook stop the stub at POINT (StatusLogHook.cpp),
// the K-th with the events NAME.K.paused and NAME.K.resume. Exit code 0, 1
// when the hooks cannot be installed, 2 on bad usage.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring &text) {
  std::string out(text.size() * 3 + 1, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(),
                                    int(out.size()), nullptr, nullptr);
  out.resize(size_t(n > 0 ? n : 0));
  return out;
}

// Where the hook finds its pause points: beside the library; removed when
// there are none, so that an earlier test's points do not stay.
bool WritePausePoints(const std::wstring &library, const std::vector<std::wstring> &points,
                      const std::wstring &name) {
  const std::wstring path = library + L".pause";
  if (points.empty())
    return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
  std::string text = Utf8(name);
  for (const std::wstring &point : points)
    text += "\n" + Utf8(point);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

// Why the hooks are not in place, on stderr for the test that started this.
int Fail(const std::wstring &what) {
  const std::string line =
      "statuslog: " + Utf8(what) + " (error " + std::to_string(GetLastError()) + ")\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), DWORD(line.size()), &written, nullptr);
  return 1;
}

HHOOK Install(HMODULE module, int kind, const char *procName) {
  auto proc =
      reinterpret_cast<HOOKPROC>(reinterpret_cast<void *>(GetProcAddress(module, procName)));
  return proc ? SetWindowsHookExW(kind, proc, module, 0) : nullptr;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3)
    return 2;
  const std::wstring library = argv[1], name = argv[2];
  std::vector<std::wstring> points;
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc || std::wstring(argv[i]) != L"--pause-at")
      return 2;
    points.push_back(argv[i + 1]);
  }
  if (!WritePausePoints(library, points, name))
    return Fail(L"cannot write the pause points beside " + library);
  HMODULE module = LoadLibraryW(library.c_str());
  if (!module)
    return Fail(L"cannot load " + library);
  HHOOK handled = Install(module, WH_CALLWNDPROCRET, "StatusLogProc");
  if (!handled)
    return Fail(L"cannot install the WH_CALLWNDPROCRET hook");
  HHOOK taken = Install(module, WH_GETMESSAGE, "StatusLookProc");
  if (!taken)
    return Fail(L"cannot install the WH_GETMESSAGE hook");
  HHOOK creating = Install(module, WH_CBT, "StatusCreateProc");
  if (!creating)
    return Fail(L"cannot install the WH_CBT hook");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + L".ready").c_str());
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, (name + L".quit").c_str());
  SetEvent(ready);
  // Messages are pumped while waiting, as a thread that owns a hook should.
  while (MsgWaitForMultipleObjects(1, &quit, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&msg);
  }
  UnhookWindowsHookEx(creating);
  UnhookWindowsHookEx(taken);
  UnhookWindowsHookEx(handled);
  WritePausePoints(library, {}, name);
  CloseHandle(quit);
  CloseHandle(ready);
  return 0;
}
