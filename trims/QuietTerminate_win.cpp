// The run-time's default terminate handler, replaced at link time by one
// that ends as std::abort does, without a message (shared_win/CMakeLists.txt
// adds the link option). libstdc++'s verbose handler prints the demangled
// type of an uncaught exception to stderr, which neither a windowed program
// nor a library has, and its demangler is about a quarter of the stub's image
// and more of the library's. No exception is meant to reach terminate, so
// reaching it is a bug either way.
#include "RuntimeWrap.h"

#include <cstdlib>

[[noreturn]] void EndWithoutMessage() SFX_WRAP_OF("_ZN9__gnu_cxx27__verbose_terminate_handlerEv");

void EndWithoutMessage() { std::abort(); }
