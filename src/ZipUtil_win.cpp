// ZipUtil_win.cpp - ZipUtil's Win32 part: the file query, the path split that
// respects double-byte characters, and the warning dialog of a library that
// cannot be loaded.
#include "ZipUtil.h"

#include <windows.h>

namespace ziputil_platform {

bool FileExists(const std::string &path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// In a double-byte code page a trail byte may be 0x5C, the backslash; such a
// byte is part of a character, not a separator.
size_t FolderPartLength(const std::string &path) {
  size_t end = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\\' || c == ':')
      end = i + 1;
    else if (IsDBCSLeadByte(static_cast<BYTE>(c)) && i + 1 < path.size())
      ++i;
  }
  return end;
}

void FailLibraryLoad(const char *message) {
  // No owner and task-modal: centred on the screen, and every window of the
  // program is disabled while it is up, whether the progress window shows or not.
  MessageBoxA(nullptr, message, "Warning",
              MB_OK | MB_ICONWARNING | MB_TASKMODAL | MB_SETFOREGROUND);
  ExitProcess(1);
}

} // namespace ziputil_platform
