// The containers' error paths of the static C++ run-time, replaced at link
// time in Dunzip32.dll (CMakeLists.txt adds one -Wl,--wrap option each). The
// run-time's versions throw the standard logic_error family, whose message
// strings are the run-time's second, reference-counted string implementation
// with all its members. The entry maps std::bad_alloc to DUNZIP_ERR_MEMORY
// and anything else to DUNZIP_ERR_INTERNAL, so these keep that: a size
// beyond max_size() is memory that cannot be had; the others are bugs.
#include "RuntimeWrap.h"

#include <exception>
#include <new>

[[noreturn]] void ThrowBadAlloc() SFX_WRAP_OF("_ZSt17__throw_bad_allocv");
[[noreturn]] void ThrowBadArrayNewLength() SFX_WRAP_OF("_ZSt28__throw_bad_array_new_lengthv");
[[noreturn]] void ThrowLengthError(const char *) SFX_WRAP_OF("_ZSt20__throw_length_errorPKc");
[[noreturn]] void ThrowLogicError(const char *) SFX_WRAP_OF("_ZSt19__throw_logic_errorPKc");
[[noreturn]] void ThrowOutOfRange(const char *, ...)
    SFX_WRAP_OF("_ZSt24__throw_out_of_range_fmtPKcz");
[[noreturn]] void ThrowBadFunctionCall() SFX_WRAP_OF("_ZSt25__throw_bad_function_callv");

void ThrowBadAlloc() { throw std::bad_alloc(); }
void ThrowBadArrayNewLength() { throw std::bad_alloc(); }
void ThrowLengthError(const char *) { throw std::bad_alloc(); }
void ThrowLogicError(const char *) { throw std::exception(); }
void ThrowOutOfRange(const char *, ...) { throw std::exception(); }
void ThrowBadFunctionCall() { throw std::exception(); }
