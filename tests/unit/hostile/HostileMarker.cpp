// HostileMarker.cpp - the program that hostile installers launch: it writes
// its command line and the files of its current folder into the file that
// its last argument names, so a test can tell whether (and into what) a
// launch happened. Windows only, no dependencies. Options before the last
// argument:
//   --hold=PATH       wait (up to a minute) until PATH exists before ending,
//                     so that a test can change the disk while it runs;
//   --keep-open=FILE  leave a process of its own behind that holds FILE open
//                     (no sharing for delete) until the --hold path exists,
//                     after this program has ended.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void WaitFor(const char *path) {
  for (int i = 0; i < 600 && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(100);
}

const char *Option(const char *name) {
  size_t n = std::strlen(name);
  for (int i = 1; i + 1 < __argc; ++i)
    if (std::strncmp(__argv[i], name, n) == 0)
      return __argv[i] + n;
  return nullptr;
}

// The process left behind: holds `file` open until `release` exists.
int Holder(const char *file, const char *release) {
  HANDLE held =
      CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  WaitFor(release);
  if (held != INVALID_HANDLE_VALUE)
    CloseHandle(held);
  return 0;
}

void StartHolder(const char *file, const char *release) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string commandLine = std::string("\"") + self + "\" --holder=" + file + " " + release;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  Sleep(500); // let the holder open the file before this program ends
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (__argc < 2)
    return 2;
  if (const char *file = Option("--holder="))
    return Holder(file, __argv[__argc - 1]);
  const char *hold = Option("--hold=");
  if (const char *file = Option("--keep-open="))
    StartHolder(file, hold ? hold : "");
  FILE *mark = std::fopen(__argv[__argc - 1], "wb");
  if (!mark)
    return 3;
  std::fprintf(mark, "%s\n", GetCommandLineA());
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("*", &found);
  if (search != INVALID_HANDLE_VALUE) {
    do
      std::fprintf(mark, "%s\n", found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
  }
  std::fclose(mark);
  if (hold && !Option("--keep-open="))
    WaitFor(hold);
  return 0;
}
