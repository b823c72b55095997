// DynLib.h - a library loaded at run time by its full path, and the lookup of
// its entries. Move-only: one owner releases the library.
#pragma once

#include <string>

class TDynLib {
public:
  TDynLib() = default;
  ~TDynLib() { Release(); }
  TDynLib(TDynLib &&other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  TDynLib &operator=(TDynLib &&other) noexcept;
  TDynLib(const TDynLib &) = delete;
  TDynLib &operator=(const TDynLib &) = delete;

  // Loads the library at `path`, exactly that file: the path is not searched
  // for. On failure the result is not loaded and `why` says what the system
  // reported.
  static TDynLib Open(const std::string &path, std::string &why);

  bool IsLoaded() const { return handle_ != nullptr; }
  // The address of the exported entry `name`, or nullptr when there is none.
  void *Entry(const char *name) const;
  void Release();

private:
  explicit TDynLib(void *handle) : handle_(handle) {}
  void *handle_ = nullptr; // nullptr: nothing loaded
};

// The platform's part (DynLib_win.cpp, DynLib_posix.cpp).
namespace dynlib_platform {
void *Load(const std::string &path, std::string &why);
void *FindEntry(void *handle, const char *name);
void Unload(void *handle);
} // namespace dynlib_platform
