// utils_child - the program that the launch tests start.
//   utils_child exit N          ends with exit code N (0 .. 4294967295)
//   utils_child cwd FILE        writes its current folder to FILE
//   utils_child console FILE    writes how many processes share its console
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool WriteText(const char *path, const char *text) {
  FILE *file = std::fopen(path, "wb");
  if (!file)
    return false;
  std::fputs(text, file);
  return std::fclose(file) == 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3)
    return 100;
  if (std::strcmp(argv[1], "exit") == 0)
    ExitProcess(static_cast<UINT>(std::strtoul(argv[2], nullptr, 10)));
  if (std::strcmp(argv[1], "cwd") == 0) {
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    return WriteText(argv[2], folder) ? 0 : 101;
  }
  if (std::strcmp(argv[1], "console") == 0) {
    DWORD processes[16];
    char text[32];
    std::snprintf(text, sizeof text, "%lu", GetConsoleProcessList(processes, 16));
    return WriteText(argv[2], text) ? 0 : 101;
  }
  return 100;
}
