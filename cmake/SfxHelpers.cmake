# Small helpers shared by the project's CMakeLists.

# Puts a product at the top of the build tree (build/host/sfxpack, build/win64/SelfExtract.exe).
# A 32-bit Windows product is large-address-aware: an installer of up to 2 GiB
# needs more than the 2 GB of address space that a 32-bit process gets
# otherwise, for the engine's view of its archive beside everything else (the
# flag counts for the program; the library carries it to say it can be loaded so).
function(sfx_product target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${SFX_PRODUCT_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${SFX_PRODUCT_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${SFX_PRODUCT_DIR}/lib)
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE -Wl,--large-address-aware)
  endif()
  if(WIN32)
    # The linker's map beside each product (Dunzip32.dll.map): which archive
    # members went in, which tests/win/sizes reads to check a size trim.
    target_link_options(${target} PRIVATE "LINKER:-Map=$<TARGET_FILE:${target}>.map")
  endif()
endfunction()

# Adds a GoogleTest program; its cases are listed and run through the emulator
# (wine) when cross-compiling. Every case carries LABELS and the tree's label
# (native or wine).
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
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${target}."
    TEST_LIST ${target}_TESTS
    PROPERTIES ${ARG_PROPERTIES})
  # The labels are set by a script of our own that ctest runs after the
  # discovery's: gtest_discover_tests expands its PROPERTIES twice on the way
  # to set_tests_properties, so a list value (two labels) falls apart into
  # separate words and every label after the first is lost, however escaped.
  set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${labels_script}
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
endfunction()
