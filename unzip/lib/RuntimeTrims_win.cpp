// The containers' error paths of the static C++ run-time, replaced at link
// time in Dunzip32.dll (CMakeLists.txt adds one -Wl,--wrap option each). The
// run-time's versions throw the standard logic_error family, whose message
// strings are the run-time's second, reference-counted string implementation
// with all its members. The entry maps std::bad_alloc to DUNZIP_ERR_MEMORY
// and anything else to DUNZIP_ERR_INTERNAL, so these keep that: a size
// beyond max_size() is memory that cannot be had; the others are bugs.
#include "RuntimeWrap.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <windows.h>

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

// Each thread's exception record (the C++ ABI's __cxa_eh_globals: the caught
// exceptions' stack and the count of uncaught ones) is kept by the run-time
// in an emulated thread_local, whose support, emutls and the POSIX threads
// library under it (once, keys, read-write locks, conditions), was 24 KB of
// the library. These keep the same record in a fiber-local slot of Win32:
// zeroed at a thread's first use, freed when the thread ends, the slot given
// back when the library is unloaded. The record's fields are the run-time's
// business; this only holds it.
namespace {

struct EhRecord {
  void *caughtExceptions;
  unsigned int uncaughtExceptions;
};

void WINAPI FreeEhRecord(void *record) { std::free(record); }

class EhRecordSlot {
public:
  EhRecordSlot() : index_(FlsAlloc(FreeEhRecord)) {}
  ~EhRecordSlot() {
    if (index_ != FLS_OUT_OF_INDEXES)
      FlsFree(index_);
  }
  EhRecordSlot(const EhRecordSlot &) = delete;
  EhRecordSlot &operator=(const EhRecordSlot &) = delete;

  void *Get() {
    void *record = index_ == FLS_OUT_OF_INDEXES ? nullptr : FlsGetValue(index_);
    if (!record) {
      // As the run-time does when it cannot have the memory: the exception
      // machinery cannot run without it.
      record = std::calloc(1, sizeof(EhRecord));
      if (!record || !FlsSetValue(index_, record))
        std::abort();
    }
    return record;
  }

private:
  DWORD index_;
};

EhRecordSlot ehRecords;

} // namespace

extern "C" void *EhGlobals() noexcept SFX_WRAP_OF("__cxa_get_globals");
extern "C" void *EhGlobalsFast() noexcept SFX_WRAP_OF("__cxa_get_globals_fast");

void *EhGlobals() noexcept { return ehRecords.Get(); }
void *EhGlobalsFast() noexcept { return ehRecords.Get(); }

// pthread_once, for the run-time's one-time set-ups (the 32-bit DWARF
// unwinder's tables): the POSIX threads library's own is in the object of
// its thread functions, 28 KB with what that brings along. The control word
// is the caller's pthread_once_t, a long that starts at PTHREAD_ONCE_INIT
// (0) and that no other code reads: 1 while `init` runs, 2 once it is done.
extern "C" int RunOnce(long *control, void (*init)()) SFX_WRAP_OF("pthread_once");

int RunOnce(long *control, void (*init)()) {
  if (InterlockedCompareExchange(control, 1, 0) == 0) {
    init();
    InterlockedExchange(control, 2);
    return 0;
  }
  while (InterlockedCompareExchange(control, 2, 2) != 2)
    SwitchToThread();
  return 0;
}
