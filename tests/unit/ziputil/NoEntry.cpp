// NoEntry.cpp - a library that loads but has no entry "dunzip".
#ifdef _WIN32
#define NO_ENTRY_EXPORT __declspec(dllexport)
#else
#define NO_ENTRY_EXPORT __attribute__((visibility("default")))
#endif

extern "C" NO_ENTRY_EXPORT int dunzip_not_here() { return 0; }
