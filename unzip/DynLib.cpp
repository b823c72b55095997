// DynLib.cpp - the portable half of the run-time library loader.
#include "DynLib.h"

TDynLib &TDynLib::operator=(TDynLib &&other) noexcept {
  // Without this test, moving an object onto itself would unload its library and leave it empty.
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

TDynLib TDynLib::Open(const std::string &path, std::string &why) {
  why.clear();
  return TDynLib(dynlib_platform::Load(path, why));
}

void *TDynLib::Entry(const char *name) const {
  return handle_ ? dynlib_platform::FindEntry(handle_, name) : nullptr;
}

void TDynLib::Release() {
  if (handle_) {
    dynlib_platform::Unload(handle_);
    // Clearing the handle makes a second Release, such as the destructor's, do nothing.
    handle_ = nullptr;
  }
}
