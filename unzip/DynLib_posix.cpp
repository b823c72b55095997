// DynLib_posix.cpp - dlopen of a full path, dlsym, dlclose.
#include "DynLib.h"

#include <dlfcn.h>

namespace dynlib_platform {

void *Load(const std::string &path, std::string &why) {
  // dlopen searches the library path for a name without a slash; the caller
  // means a file, so such a name is made relative to the current folder.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void *handle = path.empty() ? nullptr : dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char *error = dlerror();
    why = error ? error : "empty library path";
  }
  return handle;
}

void *FindEntry(void *handle, const char *name) { return dlsym(handle, name); }

void Unload(void *handle) { dlclose(handle); }

} // namespace dynlib_platform
