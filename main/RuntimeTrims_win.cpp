// A stand-in for libstdc++'s verbose terminate handler, which wins over the
// run-time library's own so that its objects are never linked in. That
// handler prints the demangled type of an uncaught exception to stderr, which
// a windowed program does not have, and its demangler is about a quarter of
// the stub's image. No exception is meant to leave WinMain, so reaching
// terminate is a bug either way: end as the default handler does, without the
// message.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
} // namespace __gnu_cxx
