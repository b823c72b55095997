// ZipUtil_win.cpp - ZipUtil's Win32 part: the file query and the path split
// of the stub's Utils (which respects double-byte characters), and the
// warning dialog of a library that cannot be loaded.
#include "ZipUtil.h"

#include "Utils.h"
#include "WideText.h"

#include <windows.h>

namespace ziputil_platform {

bool FileExists(const std::string &path) { return ::FileExists(path); }

size_t FolderPartLength(const std::string &path) {
  const size_t last = LastSeparator(path, "\\:", CP_ACP);
  return last == std::string::npos ? 0 : last + 1;
}

// As the file system compares names: by its upper-case table, not by a
// language's rules.
bool SameMemberName(const std::string &a, const std::string &b) {
  const std::optional<std::wstring> wideA = wide_text::ToWide(CP_UTF8, a);
  const std::optional<std::wstring> wideB = wide_text::ToWide(CP_UTF8, b);
  return wideA && wideB &&
         CompareStringOrdinal(wideA->c_str(), int(wideA->size()), wideB->c_str(),
                              int(wideB->size()), TRUE) == CSTR_EQUAL;
}

void FailLibraryLoad(const char *message) {
  // No owner and task-modal: centred on the screen, and every window of the
  // program is disabled while it is up, whether the progress window shows or not.
  MessageBoxA(nullptr, message, "Warning",
              MB_OK | MB_ICONWARNING | MB_TASKMODAL | MB_SETFOREGROUND);
  ExitProcess(1);
}

} // namespace ziputil_platform
