// PlantedLibrary.cpp - a stand-in for a library that an attacker plants
// beside an installer. Built under several system-library names; when any
// copy is loaded it leaves "<its own path>.loaded" beside itself, so a test
// sees which copies a process took. It exports nothing: a process that
// really needs the library it stands in for fails to start, which a test
// sees as well.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH)
    return TRUE;
  char path[MAX_PATH + 8];
  DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return TRUE;
  lstrcatA(path, ".loaded");
  HANDLE mark = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (mark != INVALID_HANDLE_VALUE)
    CloseHandle(mark);
  return TRUE;
}
