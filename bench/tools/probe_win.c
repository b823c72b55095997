/* probe_win.c - the launched program of the whole-run benchmark: the first thing it does is
 * take the system time, which it writes to the file named by its one argument as 100 ns
 * ticks since 1601 (FILETIME), so the bench can tell when the installer's program started.
 * Built with mingw-w64 by the bench. */
#include <windows.h>

#include <stdio.h>

int main(int argc, char **argv) {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  if (argc < 2) return 2;
  FILE *out = fopen(argv[1], "w");
  if (!out) return 3;
  unsigned long long ticks = ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
  fprintf(out, "%llu\n", ticks);
  return fclose(out) == 0 ? 0 : 3;
}
