# Finds libdeflate, for every part that builds on it.
# libdeflate inflates whole members and computes CRC-32 several times faster
# than zlib; the engine and the packer need it, and shared/ its CRC-32 (the
# stub checks a whole installer with it). Natively it is the system's
# (Debian's libdeflate-dev); for Windows the static library that
# scripts/build-third-party-mingw.sh builds from Debian's source (build.sh
# runs it when the library is missing).
set(SFX_THIRD_PARTY_DIR ${PROJECT_SOURCE_DIR}/build/third_party CACHE PATH
    "Where scripts/build-third-party-mingw.sh installs libraries for the Windows targets")
if(WIN32)
  set(libdeflate_root ${SFX_THIRD_PARTY_DIR}/libdeflate-${SFX_MINGW_TRIPLE})
  find_path(SFX_LIBDEFLATE_INCLUDE_DIR libdeflate.h PATHS ${libdeflate_root}/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(SFX_LIBDEFLATE_LIBRARY NAMES libdeflatestatic.lib PATHS ${libdeflate_root}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set(libdeflate_hint "run scripts/build-third-party-mingw.sh, or scripts/build.sh")
else()
  find_path(SFX_LIBDEFLATE_INCLUDE_DIR libdeflate.h)
  find_library(SFX_LIBDEFLATE_LIBRARY NAMES deflate)
  set(libdeflate_hint "install libdeflate-dev, or run scripts/install-deps.sh")
endif()
if(NOT SFX_LIBDEFLATE_INCLUDE_DIR OR NOT SFX_LIBDEFLATE_LIBRARY)
  message(FATAL_ERROR "libdeflate not found (${libdeflate_hint})")
endif()
message(STATUS "libdeflate: ${SFX_LIBDEFLATE_LIBRARY}")
