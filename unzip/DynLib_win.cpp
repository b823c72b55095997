// DynLib_win.cpp - LoadLibraryA of a full path, GetProcAddress, FreeLibrary.
#include "DynLib.h"

#include <windows.h>

namespace dynlib_platform {

void *Load(const std::string &path, std::string &why) {
  // A bare or relative name would make LoadLibraryA search its folders; the
  // caller means one file, so the name is made a full path first.
  char full[MAX_PATH];
  DWORD length = path.empty() ? 0 : GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  HMODULE module = nullptr;
  if (length > 0 && length < MAX_PATH)
    module = LoadLibraryA(full);
  else
    SetLastError(ERROR_BAD_PATHNAME);
  if (!module)
    why = "system error " + std::to_string(GetLastError());
  return module;
}

void *FindEntry(void *handle, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void Unload(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

} // namespace dynlib_platform
