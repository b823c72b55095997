# Small helpers shared by the project's CMakeLists.

# Puts a product at the top of the build tree (build/host/sfxpack, build/win64/SelfExtract.exe).
function(sfx_product target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${SFX_PRODUCT_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${SFX_PRODUCT_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${SFX_PRODUCT_DIR}/lib)
endfunction()

# Adds a GoogleTest program; its cases are listed and run through the emulator
# (wine) when cross-compiling.
function(sfx_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  set(labels ${ARG_LABELS})
  if(WIN32)
    list(APPEND labels wine)
  else()
    list(APPEND labels native)
  endif()
  # PROPERTIES takes key/value pairs: a list of labels must stay one value.
  string(REPLACE ";" "\\;" labels "${labels}")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${target}."
    PROPERTIES LABELS "${labels}" ${ARG_PROPERTIES})
endfunction()
