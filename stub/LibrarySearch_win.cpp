// LibrarySearch_win.cpp - the library search limited to the system folder,
// and the table of functions looked up at run time.
#include "LibrarySearch.h"

namespace {

TSystemCalls calls;

// The function `name` of `module` as the table's type for it.
template <typename Function> void LookUp(HMODULE module, const char *name, Function &slot) {
  slot = module ? reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)))
                : nullptr;
}

} // namespace

const TSystemCalls &SystemCalls() { return calls; }

void RestrictLibrarySearch() {
  LookUp(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories",
         calls.SetDefaultDllDirectories);
  if (!calls.SetDefaultDllDirectories ||
      !calls.SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
    SetDllDirectoryA("");
}

void LoadCommonControls() {
  if (!calls.InitCommonControlsEx)
    LookUp(LoadLibraryW(L"comctl32.dll"), "InitCommonControlsEx", calls.InitCommonControlsEx);
}
