/*
 * Renames the source over the target; POSIX rename replaces an existing file in one step.
 */
#include "OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string ReplaceFileWith(const std::filesystem::path &source,
                            const std::filesystem::path &target) {
  if (std::rename(source.c_str(), target.c_str()) != 0)
    return std::strerror(errno);
  return "";
}
