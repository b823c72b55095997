// Dunzip32.dll's replacements of the run-time's container error paths
// (ThrowWraps.h says why they are replaced). The entry maps std::bad_alloc to
// DUNZIP_ERR_MEMORY and anything else to DUNZIP_ERR_INTERNAL, so these keep
// that: a size beyond max_size() is memory that cannot be had; the others are
// bugs.
#include "ThrowWraps.h"

#include <exception>
#include <new>

void ThrowBadAlloc() { throw std::bad_alloc(); }
void ThrowBadArrayNewLength() { throw std::bad_alloc(); }
void ThrowLengthError(const char *) { throw std::bad_alloc(); }
void ThrowLogicError(const char *) { throw std::exception(); }
void ThrowOutOfRange(const char *, ...) { throw std::exception(); }
void ThrowBadFunctionCall() { throw std::exception(); }
