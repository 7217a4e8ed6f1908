# The release archive, its symbols and its test kit, packed into dist/ by
# scripts/release.py (the README's "Releases" tells what they hold). The
# archive holds the DLLs that the packer builds itself, in this tree
# (dlls/<folder>, each a fresh build from the sources), and the kit the test
# programs that it builds itself too (kit/<folder>, fresh builds of the
# win32, win64 and arm64 toolchains' tests). Before anything of this tree is
# built, the archives of any earlier run are removed (sigtest_dist_clean,
# which every other target here waits for), so that a build that fails
# leaves none; then the win32, win64 and arm64 presets are configured and
# built for the tests below (with JOBS jobs, see cmake/build-preset.cmake),
# then the packer packs.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_target(sigtest_dist_clean
  COMMAND "${Python3_EXECUTABLE}" scripts/release.py clean --out dist
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" VERBATIM)
add_custom_target(sigtest_release ALL
  COMMAND "${CMAKE_COMMAND}" -DPRESET=win32 -P cmake/build-preset.cmake
  COMMAND "${CMAKE_COMMAND}" -DPRESET=win64 -P cmake/build-preset.cmake
  COMMAND "${CMAKE_COMMAND}" -DPRESET=arm64 -P cmake/build-preset.cmake
  COMMAND "${Python3_EXECUTABLE}" scripts/release.py pack --tree "${CMAKE_BINARY_DIR}/dlls"
          --kit-tree "${CMAKE_BINARY_DIR}/kit" --out dist
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" USES_TERMINAL VERBATIM)

# The constants of the C++ headers that the checks below state, as the
# compiler reads them, into this tree's constants.json, where
# tests/built_constants.py finds them.
add_executable(sigtest_print_constants "${CMAKE_SOURCE_DIR}/tests/constants/print_constants.cpp")
target_include_directories(sigtest_print_constants PRIVATE "${CMAKE_SOURCE_DIR}")
target_link_libraries(sigtest_print_constants PRIVATE sigtest_warnings)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/constants.json"
  COMMAND sigtest_print_constants "${CMAKE_BINARY_DIR}/constants.json"
  DEPENDS sigtest_print_constants VERBATIM)
add_custom_target(sigtest_constants ALL DEPENDS "${CMAKE_BINARY_DIR}/constants.json")

# The validators of the archives' SBOMs, installed into this tree.
enable_testing()
set(node_tools "${CMAKE_BINARY_DIR}/node-tools")
add_test(NAME node_tools COMMAND "${CMAKE_SOURCE_DIR}/scripts/install-node-tools.sh" "${node_tools}")
set_tests_properties(node_tools PROPERTIES FIXTURES_SETUP node_tools TIMEOUT 600)

# The Python checkers (a package URL library), installed into this tree.
set(python_tools "${CMAKE_BINARY_DIR}/python-tools")
add_test(NAME python_tools
  COMMAND "${CMAKE_SOURCE_DIR}/scripts/install-python-tools.sh" "${python_tools}"
          "${Python3_EXECUTABLE}")
set_tests_properties(python_tools PROPERTIES FIXTURES_SETUP python_tools TIMEOUT 600)

# The archives against what they say they hold, packed again from two clones.
add_test(NAME release_archive
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/check_release.py"
          "${CMAKE_SOURCE_DIR}" "${PROJECT_VERSION}" "${node_tools}/node_modules"
          "${python_tools}")
set_tests_properties(release_archive PROPERTIES FIXTURES_REQUIRED "node_tools;python_tools"
  TIMEOUT 1800)

# The kit as a team runs it, under Wine, on the release, shortened, refused,
# interrupted, on long paths, and on releases broken by the benchmarks' empty
# DLLs and others: one entry a check (tests/check_kit.py --list names them),
# each in a Wine prefix of its own, made for it and removed after it (and an
# arm64 one for the ARM64 check), so that they run side by side.
set(kit_arguments "${CMAKE_SOURCE_DIR}" "${PROJECT_VERSION}"
    "${CMAKE_SOURCE_DIR}/build/win32/bench/empty_dll.dll"
    "${CMAKE_SOURCE_DIR}/build/win64/bench/empty_dll.dll")
execute_process(COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/check_kit.py" --list
                OUTPUT_VARIABLE kit_checks OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/check_kit.py")
function(sigtest_kit_test name timeout)
  add_test(NAME ${name}
    COMMAND "${CMAKE_COMMAND}" -E env "SIGTEST_WINEPREFIX=${CMAKE_BINARY_DIR}/prefixes/${name}"
            SIGTEST_WINEPREFIX_DISPOSABLE=1
            "SIGTEST_ARM64_WINEPREFIX=${CMAKE_BINARY_DIR}/prefixes/arm64"
            "${CMAKE_SOURCE_DIR}/scripts/with-wine.sh"
            "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/check_kit.py" ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} SKIP_RETURN_CODE 77)
endfunction()
foreach(check IN LISTS kit_checks)
  sigtest_kit_test(kit_${check} 1200 --check ${check} ${kit_arguments})
endforeach()

# The kit once more with a Windows JVM (build/windows-jdks, fetched once by
# scripts/get-windows-jdks.sh) on JAVA_HOME, where the JVM check must pass.
# JDK 17: the check starts its second JVM as a team's machine would, with no
# Wine workaround, and from JDK 21 on that JVM warns of Wine's missing
# processor-group calls. Not run where the JVM could not be had.
sigtest_kit_test(kit_jvm_check_jdk17 1800
  --java-home "${CMAKE_SOURCE_DIR}/build/windows-jdks/jdk17" ${kit_arguments})

# Nothing of this tree is built before the old archives are removed, and the
# packing waits for the rest (the logic compiled natively among it).
get_property(release_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
foreach(target IN LISTS release_targets)
  get_target_property(type ${target} TYPE)
  if(NOT target STREQUAL "sigtest_dist_clean" AND NOT type STREQUAL "INTERFACE_LIBRARY")
    add_dependencies(${target} sigtest_dist_clean)
  endif()
  if(NOT target MATCHES "^sigtest_(dist_clean|release)$" AND NOT type STREQUAL "INTERFACE_LIBRARY")
    add_dependencies(sigtest_release ${target})
  endif()
endforeach()
