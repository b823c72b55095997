// Moves the folder it runs from out of the way, then removes the tree named by its first
// argument, and writes what it caught to the file named by its second argument. Exit code
// 0 when the removal failed with an input/output error.
#include "AppError.h"
#include "Utils.h"

#include <windows.h>

#include <fstream>
#include <string>

int main(int argc, char **argv) {
  if (argc != 3)
    return 2;
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string folder = self;
  folder.resize(folder.rfind('\\'));
  if (!MoveFileA(folder.c_str(), (folder + ".moved").c_str()))
    return 3;

  std::ofstream report(argv[2]);
  try {
    const bool removed = DeleteDirTree(argv[1]);
    report << "returned " << removed;
    return 1;
  } catch (const EAppError &error) {
    report << (error.Kind() == EAppError::TKind::InOut ? "InOut " : "other ") << error.SystemCode()
           << " " << error.what();
    return error.Kind() == EAppError::TKind::InOut ? 0 : 1;
  }
}
