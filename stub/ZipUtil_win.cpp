// ZipUtil_win.cpp - ZipUtil's Win32 part: the file query and the path split
// of the stub's Utils (which respects double-byte characters), and the
// warning dialog of a library that cannot be loaded.
#include "ZipUtil.h"

#include "Utils.h"

#include <windows.h>

namespace ziputil_platform {

bool FileExists(const std::string &path) { return ::FileExists(path); }

size_t FolderPartLength(const std::string &path) {
  const size_t last = LastSeparator(path, "\\:", CP_ACP);
  return last == std::string::npos ? 0 : last + 1;
}

bool SameMemberPath(const std::string &a, const std::string &b) {
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
         CSTR_EQUAL;
}

void FailLibraryLoad(const char *message) {
  // No owner and task-modal: centred on the screen, and every window of the
  // program is disabled while it is up, whether the progress window shows or not.
  MessageBoxA(nullptr, message, "Warning",
              MB_OK | MB_ICONWARNING | MB_TASKMODAL | MB_SETFOREGROUND);
  ExitProcess(1);
}

} // namespace ziputil_platform
