# Finds the third-party libraries, for every part that builds on them.
set(SFX_THIRD_PARTY_DIR ${PROJECT_SOURCE_DIR}/build/third_party CACHE PATH
    "Where scripts/build-third-party-mingw.sh installs libraries for the Windows targets")

# Finds a library into SFX_<VAR>_INCLUDE_DIR and SFX_<VAR>_LIBRARY: natively
# the system's (Debian's PACKAGE), for Windows the static library that
# scripts/build-third-party-mingw.sh builds from Debian's source into
# SFX_THIRD_PARTY_DIR/NAME-TRIPLE (build.sh runs it when the library is
# missing). Configuring stops when it is not there.
function(sfx_third_party var name header windows_file native_name package)
  if(WIN32)
    set(root ${SFX_THIRD_PARTY_DIR}/${name}-${SFX_MINGW_TRIPLE})
    find_path(SFX_${var}_INCLUDE_DIR ${header} PATHS ${root}/include
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    find_library(SFX_${var}_LIBRARY NAMES ${windows_file} PATHS ${root}/lib
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    set(hint "run scripts/build-third-party-mingw.sh, or scripts/build.sh")
  else()
    find_path(SFX_${var}_INCLUDE_DIR ${header})
    find_library(SFX_${var}_LIBRARY NAMES ${native_name})
    set(hint "install ${package}, or run scripts/install-deps.sh")
  endif()
  if(NOT SFX_${var}_INCLUDE_DIR OR NOT SFX_${var}_LIBRARY)
    message(FATAL_ERROR "${name} not found (${hint})")
  endif()
  message(STATUS "${name}: ${SFX_${var}_LIBRARY}")
endfunction()

# libdeflate inflates whole members and computes CRC-32 several times faster
# than zlib; the engine and the packer need it, and shared/ its CRC-32 (the
# stub checks a whole installer with it).
sfx_third_party(LIBDEFLATE libdeflate libdeflate.h libdeflatestatic.lib deflate libdeflate-dev)
# liblzma decodes LZMA members (method 14) and the packer encodes them. For
# Windows, two static libraries from Debian's xz-utils: the LZMA decoder alone
# for the engine library, and with the encoder for the packer.
sfx_third_party(LIBLZMA liblzma lzma.h liblzma.a lzma liblzma-dev)
sfx_third_party(LIBLZMA_ENCODER liblzma-encoder lzma.h liblzma.a lzma liblzma-dev)
