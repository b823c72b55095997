// DunzipVersion.h - the engine library's version, for its `dunzip_version`
// entry and its version resource (Dunzip32.rc). The build defines the four
// parts (the project's version, unzip/lib/CMakeLists.txt); a build of the
// tests' own may define others.
#pragma once

#if !defined(DUNZIP_VERSION_MAJOR) || !defined(DUNZIP_VERSION_MINOR) ||                            \
    !defined(DUNZIP_VERSION_PATCH) || !defined(DUNZIP_VERSION_BUILD)
#error "the build defines DUNZIP_VERSION_MAJOR, _MINOR, _PATCH and _BUILD"
#endif

#define DUNZIP_VERSION_STRINGIZE2(x) #x
#define DUNZIP_VERSION_STRINGIZE(x) DUNZIP_VERSION_STRINGIZE2(x)
#define DUNZIP_VERSION_TEXT                                                                        \
  DUNZIP_VERSION_STRINGIZE(DUNZIP_VERSION_MAJOR)                                                   \
  "." DUNZIP_VERSION_STRINGIZE(DUNZIP_VERSION_MINOR) "." DUNZIP_VERSION_STRINGIZE(                 \
      DUNZIP_VERSION_PATCH) "." DUNZIP_VERSION_STRINGIZE(DUNZIP_VERSION_BUILD)
