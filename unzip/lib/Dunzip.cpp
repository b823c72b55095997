// Placeholder entry until the engine lands: every action fails.
#include "DunzipApi.h"

#ifdef _WIN32
#define DUNZIP_EXPORT __declspec(dllexport)
#else
#define DUNZIP_EXPORT __attribute__((visibility("default")))
#endif

extern "C" DUNZIP_EXPORT int32_t DUNZIP_CALL dunzip(DunzipRequest *request) {
  return request ? DUNZIP_ERR_UNSUPPORTED : DUNZIP_ERR_ARGUMENTS;
}
