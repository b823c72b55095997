// Under wine the tests load the Windows library as the component does: by
// full path, then the undecorated entry `dunzip`.
#include "DunzipApi.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

DunzipEntryFn EngineEntry() {
  static DunzipEntryFn entry = [] {
    HMODULE library = LoadLibraryW(ENGINE_DLL);
    if (!library)
      throw std::runtime_error("cannot load the engine library");
    auto fn = reinterpret_cast<DunzipEntryFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "dunzip")));
    if (!fn)
      throw std::runtime_error("the engine library has no entry dunzip");
    return fn;
  }();
  return entry;
}
