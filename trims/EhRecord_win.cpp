// Each thread's exception record (the C++ ABI's __cxa_eh_globals: the caught
// exceptions' stack and the count of uncaught ones), replaced at link time in
// the stub and the engine library (shared_win/CMakeLists.txt adds the
// -Wl,--wrap options). The run-time keeps the record in an emulated
// thread_local, whose support, emutls and the POSIX threads library under it
// (once, keys, read-write locks, conditions), was 24 KB of each product.
// These keep the same record in a fiber-local slot of Win32: zeroed at a
// thread's first use, freed when the thread ends, the slot given back when
// the product is unloaded or ends. The record's fields are the run-time's
// business; this only holds it.
#include "RuntimeWrap.h"

#include <cstdlib>
#include <windows.h>

namespace {

struct EhRecord {
  void *caughtExceptions;
  unsigned int uncaughtExceptions;
};

void WINAPI FreeEhRecord(void *record) { std::free(record); }

// The slot is taken at the first exception rather than by a constructor, so
// that it is there whatever order the static constructors run in, and a
// process that never throws takes none. Its state is constant-initialised:
// `slot_` holds the index plus one, 0 while none is taken.
class EhRecordSlot {
public:
  constexpr EhRecordSlot() = default;
  ~EhRecordSlot() {
    if (const LONG slot = InterlockedExchange(&slot_, 0))
      FlsFree(static_cast<DWORD>(slot - 1));
  }
  EhRecordSlot(const EhRecordSlot &) = delete;
  EhRecordSlot &operator=(const EhRecordSlot &) = delete;

  void *Get() {
    const DWORD index = Index();
    void *record = FlsGetValue(index);
    if (!record) {
      record = std::calloc(1, sizeof(EhRecord));
      if (!record || !FlsSetValue(index, record))
        std::abort();
    }
    return record;
  }

private:
  // As the run-time does when it cannot have its memory: the exception
  // machinery cannot run without a record, so no slot ends the process.
  DWORD Index() {
    if (const LONG slot = InterlockedCompareExchange(&slot_, 0, 0))
      return static_cast<DWORD>(slot - 1);
    const DWORD index = FlsAlloc(FreeEhRecord);
    if (index == FLS_OUT_OF_INDEXES)
      std::abort();
    const LONG mine = static_cast<LONG>(index + 1);
    const LONG theirs = InterlockedCompareExchange(&slot_, mine, 0);
    if (theirs == 0)
      return index;
    // Another thread took one first: use that one.
    FlsFree(index);
    return static_cast<DWORD>(theirs - 1);
  }

  LONG volatile slot_ = 0;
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
