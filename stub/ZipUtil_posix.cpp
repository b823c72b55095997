// ZipUtil_posix.cpp - ZipUtil's part for native builds (its tests and tools):
// the file query, the path split, and the library failure told on stderr.
#include "ZipUtil.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace ziputil_platform {

bool FileExists(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// UTF-8 has no multi-byte character with a 0x5C or 0x3A byte.
size_t FolderPartLength(const std::string &path) {
  const size_t last = path.find_last_of("\\:");
  return last == std::string::npos ? 0 : last + 1;
}

bool SameMemberName(const std::string &a, const std::string &b) { return a == b; }

void FailLibraryLoad(const char *message) {
  std::fprintf(stderr, "Warning: %s\n", message);
  std::_Exit(1);
}

} // namespace ziputil_platform
