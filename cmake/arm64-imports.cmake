# The ARM64 build links no C or C++ runtime. The DLL calls the system DLLs
# and, of msvcrt, strcmp and strlen alone; the stack probe that frames larger
# than a page call, __chkstk, is the library's own (platform/arm64_chkstk.S).
#
# sigtest_arm64_import_library(<dll>)
#
# Makes arm64_<dll>.a, the ARM64 import library of the system DLL <dll>, and
# the target sigtest_import_<dll> that links it (the link map names it so, as
# release/third_party.json does). Its names are those that the
# x86-64 import library of Debian's mingw-w64-x86-64-dev imports (x86-64
# names are undecorated, as ARM64's are), written as a .def file and turned
# into an import library by llvm-dlltool -m arm64.
include_guard(GLOBAL)
set(SIGTEST_X64_IMPORT_LIBRARIES /usr/x86_64-w64-mingw32/lib CACHE PATH
    "Where the x86-64 import libraries whose names the ARM64 ones take are")

function(sigtest_arm64_import_library dll)
  set(dir "${CMAKE_BINARY_DIR}/import-libraries")
  set(def "${dir}/${dll}.def")
  set(library "${dir}/arm64_${dll}.a")
  set(x64 "${SIGTEST_X64_IMPORT_LIBRARIES}/lib${dll}.a")
  add_custom_command(
    OUTPUT "${library}"
    COMMAND "${CMAKE_COMMAND}" -DNM=${SIGTEST_NM} "-DLIBRARY=${x64}" "-DDLL=${dll}.dll"
            "-DDEF=${def}" -P "${CMAKE_SOURCE_DIR}/cmake/arm64-def-file.cmake"
    COMMAND ${SIGTEST_DLLTOOL} -m arm64 -d "${def}" -l "${library}"
    DEPENDS "${x64}" "${CMAKE_SOURCE_DIR}/cmake/arm64-def-file.cmake"
    COMMENT "Making the ARM64 import library of ${dll}.dll"
    VERBATIM)
  add_custom_target(sigtest_import_${dll}_file DEPENDS "${library}")
  add_library(sigtest_import_${dll} INTERFACE)
  add_dependencies(sigtest_import_${dll} sigtest_import_${dll}_file)
  target_link_libraries(sigtest_import_${dll} INTERFACE "${library}")
endfunction()

foreach(dll IN ITEMS kernel32 user32 advapi32 msvcrt)
  sigtest_arm64_import_library(${dll})
endforeach()
