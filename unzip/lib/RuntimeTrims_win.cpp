// Stand-ins for a few parts of the static C++ run-time that Dunzip32.dll
// links, each of which would bring far more than the library uses: these
// definitions win over the run-time library's, so its own objects are never
// linked in. Behaviour stays what the engine relies on (the entry maps
// std::bad_alloc to DUNZIP_ERR_MEMORY and anything else to
// DUNZIP_ERR_INTERNAL).
#include <bits/functexcept.h>
#include <cstdlib>
#include <exception>
#include <new>

// libstdc++'s verbose terminate handler prints the demangled type of an
// uncaught exception, and its demangler alone would be an eighth of the
// library. No exception leaves the library, so reaching terminate is a bug
// either way: end as the default handler does, without the message.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
} // namespace __gnu_cxx

// The containers' error paths. The run-time's versions throw the standard
// logic_error family, whose message strings are the run-time's second,
// reference-counted string implementation with all its members. A size
// beyond max_size() is memory that cannot be had; the others are bugs.
namespace std {
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_alloc(); }
void __throw_length_error(const char *) { throw bad_alloc(); }
void __throw_logic_error(const char *) { throw exception(); }
void __throw_out_of_range_fmt(const char *, ...) { throw exception(); }
void __throw_bad_function_call() { throw exception(); }
} // namespace std
