# The checks of the DLL's image, its reproducibility and its notices, for
# every Windows build. Included once, by tests/CMakeLists.txt.
#
#   sigtest_dll_checks(PROBE <source> UNNAMED <file>...)
#
# PROBE is a DLL, linked as the shipped one is, that pulls in the archives
# UNNAMED, which release/third_party.json names nowhere: the notices check
# must name exactly those. The caller links it with them.
include_guard(GLOBAL)

function(sigtest_dll_checks)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PROBE" "UNNAMED")
  add_test(NAME dll_imports_exports
    COMMAND "${CMAKE_SOURCE_DIR}/tests/check_dll_imports_exports.sh" "${CMAKE_OBJDUMP}"
            "$<TARGET_FILE:SigTestIntegrator>")

  # By its path, not its imported target: ctest would start a target's program
  # through the emulator, and wine reports 0 for whatever a Linux program ends with.
  add_test(NAME dll_pe_image
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/check_pe_image.py"
            "$<TARGET_FILE:SigTestIntegrator>" "${CMAKE_OBJDUMP}" "${SIGTEST_WINDOWS_VERSION}"
            "${CMAKE_SYSTEM_PROCESSOR}" "${CMAKE_BINARY_DIR}/SigTestIntegrator.pdb")

  # The DLL built again from the same source, later and in a build tree of
  # its own at another path: a byte that follows the build's time, its folder
  # or the output path shows as a difference from the shipped DLL or its PDB.
  add_test(NAME dll_reproducible
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}"
            "-DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}"
            "-DAGAIN=${CMAKE_CURRENT_BINARY_DIR}/reproducibility/built-again"
            "-DSHIPPED=$<TARGET_FILE:SigTestIntegrator>"
            -P "${CMAKE_SOURCE_DIR}/tests/check_reproducible.cmake")

  # Every archive and object that the link map shows going into the DLL is
  # named, with its terms, in release/third_party.json; a DLL that pulls in more
  # fails the same check.
  add_library(notices_probe SHARED ${arg_PROBE})
  sigtest_windows_dll(notices_probe)
  add_test(NAME dll_notices_cover_link_map
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/scripts/release.py" check
            "${CMAKE_BINARY_DIR}/SigTestIntegrator.map")
  add_test(NAME dll_notices_catch_what_they_do_not_name
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/scripts/release.py" check
            "${CMAKE_CURRENT_BINARY_DIR}/notices_probe.map" --expect-unnamed ${arg_UNNAMED})

  # Nothing in the DLL that only a runtime's start-up would run: it links none.
  add_test(NAME dll_no_constructors
    COMMAND "${CMAKE_SOURCE_DIR}/tests/check_no_constructors.sh" "${CMAKE_OBJDUMP}"
            "$<FILTER:$<TARGET_OBJECTS:sigtest_dll_objects>,EXCLUDE,\\.res$>"
            "$<TARGET_FILE:sigtest_logic>"
    COMMAND_EXPAND_LISTS)

  set_tests_properties(dll_imports_exports dll_pe_image dll_notices_cover_link_map
    dll_notices_catch_what_they_do_not_name dll_no_constructors PROPERTIES TIMEOUT 60)
  set_tests_properties(dll_reproducible PROPERTIES TIMEOUT 300)
endfunction()
