// HostileMarker.cpp - the program that hostile installers launch: it writes
// its command line and the files of its current folder into the file that
// its last argument names, so a test can tell whether (and into what) a
// launch happened. Windows only, no dependencies.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc < 2)
    return 2;
  FILE *mark = std::fopen(argv[argc - 1], "wb");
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
  return 0;
}
