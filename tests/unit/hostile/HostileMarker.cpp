// HostileMarker.cpp - the program that hostile installers launch: it writes
// its command line and the files of its current folder into the file that
// its last argument names, so a test can tell whether (and into what) a
// launch happened. With a first argument --hold=PATH it then waits (up to a
// minute) until PATH exists, so that a test can change the disk while the
// launched program runs. Windows only, no dependencies.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void WaitFor(const char *path) {
  for (int i = 0; i < 600 && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(100);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (__argc < 2)
    return 2;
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
  const char *hold = "--hold=";
  if (__argc > 2 && std::strncmp(__argv[1], hold, std::strlen(hold)) == 0)
    WaitFor(__argv[1] + std::strlen(hold));
  return 0;
}
