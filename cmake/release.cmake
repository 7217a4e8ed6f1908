# The release archive, SigTestIntegrator-<version>-windows.zip: both DLLs as
# dist/ holds them, their SHA256SUMS and the usage text, in one folder
# SigTestIntegrator-<version>/, packed by CPack's ZIP generator.
# scripts/make-release.sh configures a build with SIGTEST_RELEASE=ON, runs
# CPack with SOURCE_DATE_EPOCH set to the commit's time and normalizes what
# CPack leaves host-dependent, so the same commit gives the same archive.

set(SIGTEST_RELEASE_DLLS "${CMAKE_SOURCE_DIR}/dist" CACHE PATH
    "The folder holding win32/SigTestIntegrator.dll and win64/SigTestIntegrator.dll")
set(release_folder "SigTestIntegrator-${PROJECT_VERSION}")
set(release_archive "SigTestIntegrator-${PROJECT_VERSION}-windows")
set(release_dlls win32/SigTestIntegrator.dll win64/SigTestIntegrator.dll)
list(TRANSFORM release_dlls PREPEND "${SIGTEST_RELEASE_DLLS}/" OUTPUT_VARIABLE release_dll_paths)

# SHA256SUMS, in the form `sha256sum -c` reads, with paths relative to the folder.
set(release_sums "${CMAKE_BINARY_DIR}/SHA256SUMS")
string(REPLACE ";" "," release_dlls_arg "${release_dlls}")
add_custom_command(
  OUTPUT "${release_sums}"
  COMMAND "${CMAKE_COMMAND}" "-DROOT=${SIGTEST_RELEASE_DLLS}" "-DFILES=${release_dlls_arg}"
          "-DOUT=${release_sums}" -P "${CMAKE_SOURCE_DIR}/cmake/write-sha256sums.cmake"
  DEPENDS ${release_dll_paths} "${CMAKE_SOURCE_DIR}/cmake/write-sha256sums.cmake"
  COMMENT "Writing SHA256SUMS")
add_custom_target(sigtest_release_files ALL DEPENDS "${release_sums}")

configure_file(release/README.txt.in "${CMAKE_BINARY_DIR}/README.txt" @ONLY)

foreach(dll IN LISTS release_dlls)
  cmake_path(GET dll PARENT_PATH dll_folder)
  install(FILES "${SIGTEST_RELEASE_DLLS}/${dll}" DESTINATION "${release_folder}/${dll_folder}")
endforeach()
install(FILES "${CMAKE_BINARY_DIR}/README.txt" "${release_sums}" DESTINATION "${release_folder}")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME SigTestIntegrator)
set(CPACK_PACKAGE_VENDOR "SigTestIntegrator")
set(CPACK_PACKAGE_FILE_NAME "${release_archive}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)  # the folder comes from the install rules
include(CPack)

# The archive is checked against what it says it holds.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
enable_testing()
add_test(NAME release_archive
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/check_release.py"
          "${SIGTEST_RELEASE_DLLS}/${release_archive}.zip" "${SIGTEST_RELEASE_DLLS}"
          "${release_folder}" "${CMAKE_SOURCE_DIR}/scripts/make-release.sh")
set_tests_properties(release_archive PROPERTIES TIMEOUT 120)
