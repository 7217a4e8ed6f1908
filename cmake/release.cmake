# The release archive, SigTestIntegrator-<version>[-dirty]-windows[-signed].zip:
# both DLLs as SIGTEST_RELEASE_DLLS holds them, with what a team shipping
# them needs, in one folder SigTestIntegrator-<version>[-dirty]/, packed by
# CPack's ZIP generator:
#   README.txt                  the contract, loading, checking (CRLF)
#   LICENSE.txt                 the Apache License 2.0 (CRLF)
#   THIRD-PARTY-NOTICES.txt     what the link maps show going into each DLL,
#                               with its terms (CRLF)
#   BUILDINFO.txt               the commit, the tree's state, the toolchain (CRLF)
#   SigTestIntegrator.cdx.json  the SBOM, CycloneDX 1.5
#   SHA256SUMS                  every other file's SHA-256, as sha256sum -c reads it
#   win32/SigTestIntegrator.dll, win64/SigTestIntegrator.dll
# scripts/make-release.sh configures a build with SIGTEST_RELEASE=ON and the
# commit's details, runs CPack with SOURCE_DATE_EPOCH set to the commit's time
# and normalizes what CPack leaves host-dependent, so the same commit gives
# the same archive.

set(SIGTEST_RELEASE_DLLS "${CMAKE_SOURCE_DIR}/dist" CACHE PATH
    "The folder holding win32/SigTestIntegrator.dll and win64/SigTestIntegrator.dll")
set(SIGTEST_RELEASE_MAPS "${CMAKE_SOURCE_DIR}/build" CACHE PATH
    "The folder holding win32/SigTestIntegrator.map and win64/SigTestIntegrator.map")
set(SIGTEST_RELEASE_COMMIT "unknown" CACHE STRING "The commit the DLLs were built from")
set(SIGTEST_RELEASE_TREE "dirty" CACHE STRING "clean, or dirty: uncommitted changes")
set(SIGTEST_RELEASE_EPOCH "315532800" CACHE STRING "The commit's time, in seconds")
set(SIGTEST_RELEASE_NAME_SUFFIX "" CACHE STRING "-dirty for a tree with uncommitted changes")
set(SIGTEST_RELEASE_ARCHIVE_SUFFIX "" CACHE STRING "-signed for the archive of signed DLLs")

set(release_folder "SigTestIntegrator-${PROJECT_VERSION}${SIGTEST_RELEASE_NAME_SUFFIX}")
set(release_archive "${release_folder}-windows${SIGTEST_RELEASE_ARCHIVE_SUFFIX}")
set(release_dlls win32/SigTestIntegrator.dll win64/SigTestIntegrator.dll)
list(TRANSFORM release_dlls PREPEND "${SIGTEST_RELEASE_DLLS}/" OUTPUT_VARIABLE release_dll_paths)
set(release_maps "${SIGTEST_RELEASE_MAPS}/win32/SigTestIntegrator.map"
                 "${SIGTEST_RELEASE_MAPS}/win64/SigTestIntegrator.map")

# The texts, with CRLF line ends for Windows' editors.
configure_file(release/README.txt.in "${CMAKE_BINARY_DIR}/README.txt" @ONLY NEWLINE_STYLE CRLF)
configure_file(LICENSE "${CMAKE_BINARY_DIR}/LICENSE.txt" @ONLY NEWLINE_STYLE CRLF)

# The notices, the build information and the SBOM, from the link maps.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(manifest_dir "${CMAKE_BINARY_DIR}/manifest")
set(manifest_files THIRD-PARTY-NOTICES.txt BUILDINFO.txt SigTestIntegrator.cdx.json)
list(TRANSFORM manifest_files PREPEND "${manifest_dir}/" OUTPUT_VARIABLE manifest_paths)
add_custom_command(
  OUTPUT ${manifest_paths}
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/scripts/release_manifest.py" write
          "${manifest_dir}" --version "${PROJECT_VERSION}" --commit "${SIGTEST_RELEASE_COMMIT}"
          --tree "${SIGTEST_RELEASE_TREE}" --epoch "${SIGTEST_RELEASE_EPOCH}"
          --dlls "${SIGTEST_RELEASE_DLLS}" --map32 "${SIGTEST_RELEASE_MAPS}/win32/SigTestIntegrator.map"
          --map64 "${SIGTEST_RELEASE_MAPS}/win64/SigTestIntegrator.map"
  DEPENDS ${release_dll_paths} ${release_maps} "${CMAKE_SOURCE_DIR}/scripts/release_manifest.py"
          "${CMAKE_SOURCE_DIR}/release/third_party.json"
  COMMENT "Writing the notices, the build information and the SBOM")

# SHA256SUMS, in the form `sha256sum -c` reads, with paths relative to the
# folder: every file of the folder but itself.
set(release_listed LICENSE.txt README.txt ${manifest_files} ${release_dlls})
set(staged "${CMAKE_BINARY_DIR}/staged")
set(release_sums "${CMAKE_BINARY_DIR}/SHA256SUMS")
string(REPLACE ";" "," release_listed_arg "${release_listed}")
add_custom_command(
  OUTPUT "${release_sums}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${staged}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${staged}/win32" "${staged}/win64"
  COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_BINARY_DIR}/README.txt"
          "${CMAKE_BINARY_DIR}/LICENSE.txt" ${manifest_paths} "${staged}"
  COMMAND "${CMAKE_COMMAND}" -E copy "${SIGTEST_RELEASE_DLLS}/win32/SigTestIntegrator.dll"
          "${staged}/win32"
  COMMAND "${CMAKE_COMMAND}" -E copy "${SIGTEST_RELEASE_DLLS}/win64/SigTestIntegrator.dll"
          "${staged}/win64"
  COMMAND "${CMAKE_COMMAND}" "-DROOT=${staged}" "-DFILES=${release_listed_arg}"
          "-DOUT=${release_sums}" -P "${CMAKE_SOURCE_DIR}/cmake/write-sha256sums.cmake"
  DEPENDS ${release_dll_paths} ${manifest_paths} "${CMAKE_BINARY_DIR}/README.txt"
          "${CMAKE_BINARY_DIR}/LICENSE.txt" "${CMAKE_SOURCE_DIR}/cmake/write-sha256sums.cmake"
  COMMENT "Writing SHA256SUMS")
add_custom_target(sigtest_release_files ALL DEPENDS "${release_sums}")

foreach(dll IN LISTS release_dlls)
  cmake_path(GET dll PARENT_PATH dll_folder)
  install(FILES "${SIGTEST_RELEASE_DLLS}/${dll}" DESTINATION "${release_folder}/${dll_folder}")
endforeach()
install(FILES "${CMAKE_BINARY_DIR}/README.txt" "${CMAKE_BINARY_DIR}/LICENSE.txt" ${manifest_paths}
              "${release_sums}"
        DESTINATION "${release_folder}")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME SigTestIntegrator)
set(CPACK_PACKAGE_VENDOR "SigTestIntegrator")
set(CPACK_PACKAGE_FILE_NAME "${release_archive}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)  # the folder comes from the install rules
include(CPack)

# The archive is checked against what it says it holds, and its SBOM against
# the published schema.
enable_testing()
add_test(NAME release_archive
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/check_release.py"
          "${SIGTEST_RELEASE_DLLS}/${release_archive}.zip" "${SIGTEST_RELEASE_DLLS}"
          "${release_folder}" "${CMAKE_SOURCE_DIR}")
set(node_tools "${CMAKE_SOURCE_DIR}/build/node-tools/node_modules")
set(cyclonedx_schemas "@cyclonedx/cyclonedx-library/res/schema")
add_test(NAME release_sbom_schema
  COMMAND node "${CMAKE_SOURCE_DIR}/tests/validate_json_schema.mjs" "${node_tools}"
          "${cyclonedx_schemas}/bom-1.5.SNAPSHOT.schema.json"
          "${manifest_dir}/SigTestIntegrator.cdx.json"
          "${cyclonedx_schemas}/spdx.SNAPSHOT.schema.json"
          "${cyclonedx_schemas}/jsf-0.82.SNAPSHOT.schema.json")
set_tests_properties(release_archive PROPERTIES TIMEOUT 600)
set_tests_properties(release_sbom_schema PROPERTIES TIMEOUT 60)
