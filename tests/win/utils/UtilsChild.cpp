// utils_child - the program that the launch tests start.
//   utils_child exit N          ends with exit code N (0 .. 4294967295)
//   utils_child cwd FILE        writes its current folder to FILE
//   utils_child console FILE    writes how many processes share its console
//   utils_child snapshot DIR    copies the files of its current folder into DIR
//                               and writes that folder's path to DIR\cwd.txt
//                               (the whole-run tests see the work folder so)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool WriteText(const char *path, const char *text) {
  FILE *file = std::fopen(path, "wb");
  if (!file)
    return false;
  std::fputs(text, file);
  return std::fclose(file) == 0;
}

bool CopyCurrentFolder(const char *target) {
  CreateDirectoryA(target, nullptr);
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA("*", &entry);
  if (search == INVALID_HANDLE_VALUE)
    return false;
  bool ok = true;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      continue;
    std::string destination = std::string(target) + "\\" + entry.cFileName;
    ok = CopyFileA(entry.cFileName, destination.c_str(), FALSE) && ok;
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, folder);
  return WriteText((std::string(target) + "\\cwd.txt").c_str(), folder) && ok;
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
  if (std::strcmp(argv[1], "snapshot") == 0)
    return CopyCurrentFolder(argv[2]) ? 0 : 101;
  return 100;
}
