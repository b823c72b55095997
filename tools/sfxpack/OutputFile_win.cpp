/*
 * Moves the source over an existing target and returns only once the move has reached the disk.
 */
#include "OutputFile.h"

#include <windows.h>

std::string ReplaceFileWith(const std::filesystem::path &source,
                            const std::filesystem::path &target) {
  if (!MoveFileExW(source.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return "system error " + std::to_string(GetLastError());
  return "";
}
