// The native tests link the engine in and call its entry directly.
#include "DunzipApi.h"

extern "C" int32_t dunzip(DunzipRequest *request);

DunzipEntryFn EngineEntry() { return &dunzip; }
