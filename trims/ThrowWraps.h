// ThrowWraps.h - the containers' error paths of the static C++ run-time that
// the stub and the engine library replace with their own (link
// sfx_throw_wraps, which adds one -Wl,--wrap option each). The run-time's
// versions throw the standard logic_error family, whose message strings are
// the run-time's second, reference-counted string implementation with all
// its members. Each product defines these six in its own file here
// (StubThrows_win.cpp, LibraryThrows_win.cpp),
// with the exceptions its own callers expect.
#pragma once

#include "RuntimeWrap.h"

[[noreturn]] void ThrowBadAlloc() SFX_WRAP_OF("_ZSt17__throw_bad_allocv");
[[noreturn]] void ThrowBadArrayNewLength() SFX_WRAP_OF("_ZSt28__throw_bad_array_new_lengthv");
[[noreturn]] void ThrowLengthError(const char *) SFX_WRAP_OF("_ZSt20__throw_length_errorPKc");
[[noreturn]] void ThrowLogicError(const char *) SFX_WRAP_OF("_ZSt19__throw_logic_errorPKc");
[[noreturn]] void ThrowOutOfRange(const char *, ...)
    SFX_WRAP_OF("_ZSt24__throw_out_of_range_fmtPKcz");
[[noreturn]] void ThrowBadFunctionCall() SFX_WRAP_OF("_ZSt25__throw_bad_function_callv");
